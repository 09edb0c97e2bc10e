#include "data/clientinit.h"

#include "data/accountinfo.h"
#include "data/datamgr.h"
#include "net/jsonhelpers.h"
#include "uploadenv.h"

namespace kx2 {

void initClientLibrary()
{
    // The hooks read the account at call time (the upload runs on a worker, long after a
    // login may have replaced the settings), not a copy taken here.
    UploadEnv::setUploadServiceAddressHook(
        [] { return utf8FromQString(DataMgr::instance()->account()->objectStorageSettings()); });
    UploadEnv::setSystemProxyServerHook([] { return systemProxyServer(); });
}

} // namespace kx2
