#include "ui/uiresources.h"

#include <QtGlobal>

// Q_INIT_RESOURCE names a function at global scope, so it must not be called from a namespace.
static void initKxuiResources()
{
    Q_INIT_RESOURCE(kxui);
}

void kxInitResources()
{
    static const bool done = [] {
        initKxuiResources();
        return true;
    }();
    (void)done;
}
