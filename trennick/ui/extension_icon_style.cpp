/*
 * Gives the two toolbar extension-button icons an engine that asks the base style for the real
 * icon only at the first paint, size query, pixmap request or null test. standardIcon captures the
 * layout direction and the widget at call time. The engine holds the style and the widget through
 * QPointer, which becomes null if either object is destroyed before first use. Every other
 * standard icon goes to QProxyStyle unchanged.
 */
#include "trennick/ui/extension_icon_style.h"

#include <QApplication>
#include <QIconEngine>
#include <QPointer>
#include <QStyleOption>
#include <QWidget>

namespace trennick {

namespace {

// A standard icon of a style, asked of the style when it is first drawn or
// measured; until then it holds nothing.
class DeferredStandardIcon : public QIconEngine {
public:
    // The const_casts are there because QPointer holds non-const pointers; the engine only calls
    // const methods through them.
    DeferredStandardIcon(const QStyle* style, QStyle::StandardPixmap which, Qt::LayoutDirection direction,
                         const QWidget* widget)
        : m_style(const_cast<QStyle*>(style)), m_which(which), m_direction(direction),
          m_widget(const_cast<QWidget*>(widget)) {}

    // Every query goes through icon(), so whichever of them comes first loads the icon; paint
    // centres it in rect.
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return icon().actualSize(size, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return icon().pixmap(size, mode, state);
    }
    // The scale is passed to QIcon::pixmap's device-pixel-ratio overload.
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
        return icon().pixmap(size, scale, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
        return icon().availableSizes(mode, state);
    }
    // The null test also loads the icon, since only the style can tell whether it has one.
    bool isNull() override { return icon().isNull(); }
    QString key() const override { return QStringLiteral("DeferredStandardIcon"); }
    // A clone made after loading carries the loaded icon and does not ask again; a clone made
    // before loading asks on its own first use.
    QIconEngine* clone() const override {
        auto* copy = new DeferredStandardIcon(m_style, m_which, m_direction, m_widget);
        copy->m_icon = m_icon;
        copy->m_loaded = m_loaded;
        return copy;
    }

private:
    // m_loaded is set before the style is asked, so a null result is kept and not asked for again
    // on every paint.
    const QIcon& icon() {
        if (!m_loaded) {
            m_loaded = true;
            // The style that made the icon, or the application's when that one went.
            const QStyle* style = m_style != nullptr ? m_style.data() : QApplication::style();
            QStyleOption option;
            option.direction = m_direction;
            // When the widget has gone, the QPointer yields null and the style is asked without a
            // widget.
            m_icon = style->standardIcon(m_which, &option, m_widget);
        }
        return m_icon;
    }

    QPointer<QStyle> m_style;
    QStyle::StandardPixmap m_which;
    Qt::LayoutDirection m_direction;  // the arrows point the other way right to left
    QPointer<QWidget> m_widget;
    QIcon m_icon;
    bool m_loaded = false;
};

}  // namespace

CExtensionIconStyle::CExtensionIconStyle() = default;

QIcon CExtensionIconStyle::standardIcon(StandardPixmap standardIcon, const QStyleOption* option,
                                        const QWidget* widget) const {
    if (standardIcon == SP_ToolBarHorizontalExtensionButton || standardIcon == SP_ToolBarVerticalExtensionButton) {
        // The direction is the option's when one is given, else the widget's, else the
        // application's. It is fixed now, so a later direction change does not flip an icon
        // already made.
        const Qt::LayoutDirection direction = option != nullptr ? option->direction
                                              : widget != nullptr ? widget->layoutDirection()
                                                                  : QGuiApplication::layoutDirection();
        // The icon is asked of baseStyle later, not at this point.
        return QIcon(new DeferredStandardIcon(baseStyle(), standardIcon, direction, widget));
    }
    return QProxyStyle::standardIcon(standardIcon, option, widget);
}

void InstallExtensionIconStyle() {
    // Without a QApplication there are no widgets to style.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return;
    // A second call leaves the installed instance in place.
    if (dynamic_cast<CExtensionIconStyle*>(QApplication::style()) != nullptr) return;
    // QApplication takes ownership of the style.
    QApplication::setStyle(new CExtensionIconStyle);
}

}  // namespace trennick
