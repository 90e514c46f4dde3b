/*
 * Lets information options answer and exit when their code is non-negative; otherwise runs the
 * application.
 */
#include <iostream>

#include "CStelvoApp.h"

int main(int argc, char** argv) {
    if (const int code = vantorell::gui::HandleInformationOptions(argc, argv, std::cout); code >= 0) return code;
    vantorell::gui::CStelvoApp app(argc, argv);
    return app.InitInstance();
}
