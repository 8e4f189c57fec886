#pragma once
// CExtensionIconStyle: the application's own style, unchanged, except that the
// overflow arrows of menu bars and toolbars (their "extension" buttons) load
// their pictures when first drawn. Every menu bar and toolbar makes its
// extension button, icon and all, as it is built, and reading that icon's
// picture file makes Qt try every installed image format plugin, loading each
// one, before it reads the picture itself; a window whose menu bar never
// overflows never draws the arrow.
//
// InstallExtensionIconStyle sets it as the application's style once, before
// the program's first window (a style set later polishes the windows made
// before it again). Thread: the user-interface thread.

#include <QProxyStyle>

namespace trennick {

class CExtensionIconStyle : public QProxyStyle {
public:
    // Over the platform's default style.
    CExtensionIconStyle();

    QIcon standardIcon(StandardPixmap standardIcon, const QStyleOption* option = nullptr,
                       const QWidget* widget = nullptr) const override;
};

// Makes CExtensionIconStyle the application's style unless it already is.
// Nothing without a widget application.
void InstallExtensionIconStyle();

}  // namespace trennick
