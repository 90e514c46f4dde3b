#include "CStelvoApp.h"

int main(int argc, char** argv) {
    vantorell::gui::CStelvoApp app(argc, argv);
    return app.InitInstance();
}
