// The program's entry: the storage client's environment, the application, the start-up
// sequence (bridge, options, the libraries' wiring), then the main window until its event
// loop ends.
#include "main/startup.h"

#include "ui/mainwindow.h"

#include <QApplication>

int main(int argc, char **argv)
{
    configureStorageEnvironment();
    QApplication app(argc, argv);
    startProgram(argc, argv);
    int code = 0;
    {
        MainWindow window;
        window.show();
        code = app.exec();
    }
    return code;
}
