// The program's entry: the storage client's environment, the application, the bridge and its
// options, then the main window until its event loop ends.
#include "startup.h"

#include "mainwindow.h"
#include "uiresources.h"

#include "bridge.h"

#include <QApplication>

int main(int argc, char **argv)
{
    configureStorageEnvironment();
    QApplication app(argc, argv);
    bg::InitBridge(argc, argv);
    kxInitResources();
    configureBridge();
    configureBugReport();
    int code = 0;
    {
        MainWindow window;
        window.show();
        code = app.exec();
    }
    return code;
}
