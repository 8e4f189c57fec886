#pragma once
// The recorder program in the test's process with windows that can be asked
// of the user (they show, off-screen), its questions answered by an
// AnsweringUi; closed without asking when it goes.

#include "trennick/app/kiv_app.h"
#include "trennick/app/main_frame.h"
#include "trennick/app/testing/app_test_support.h"

#include <memory>
#include <string>
#include <vector>

namespace apptest {

struct AskingProgram {
    explicit AskingProgram(std::vector<std::string> line) {
        trennick::AppServices services = quietServices(&ui);
        services.showWindows = true;
        app = std::make_unique<trennick::CKivApp>(std::move(line), "", services);
    }
    bool start() {
        return app->InitInstance() && pumpUntil([&] { return app->MainFrame()->PostCreateDone(); });
    }
    trennick::CMainFrame& frame() { return *app->MainFrame(); }
    ~AskingProgram() {
        if (app->MainFrame() != nullptr) app->MainFrame()->CloseWithoutAsking();
        pumpUntil([&] { return app->MainFrame() == nullptr || app->MainFrame()->IsDestroyed(); });
        app->ExitInstance();
    }
    AnsweringUi ui;
    std::unique_ptr<trennick::CKivApp> app;
};

}  // namespace apptest
