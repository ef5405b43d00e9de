// The program's entry routine.

#include "Unit1.h"
#include "vcl/Forms.h"

int WinMain(HINSTANCE, HINSTANCE, char*, int) {
    try {
        Application->Initialize();
        Application->CreateForm(Form1);
        Application->Run();
    } catch (const Exception& exception) {
        Application->ShowException(exception);
    } catch (...) {
        // A throw of any other type is turned into an Exception with an empty message, so the same
        // ShowException report covers it.
        try {
            throw Exception("");
        } catch (const Exception& exception) {
            Application->ShowException(exception);
        }
    }
    return 0;
}
