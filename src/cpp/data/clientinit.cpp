#include "data/clientinit.h"

#include "data/accountinfo.h"
#include "data/datamgr.h"
#include "wire/jsonhelpers.h"

#include "AwsLib/awslib.h"
#include "UpLoad/uploadenv.h"

namespace kx2 {

void initClientLibrary()
{
    // The hooks read the account and the user's choices at call time (the upload runs on a
    // worker, long after a login may have replaced the settings or the user picked another
    // proxy in the upload window), not a copy taken here.
    UploadEnv::setUploadServiceAddressHook(
        [] { return utf8FromQString(DataMgr::instance()->account()->objectStorageSettings()); });
    UploadEnv::setSystemProxyServerHook([] { return systemProxyServer(); });
    UploadEnv::setChosenProxyHook([] { return chosenUploadProxy(); });
    // Object storage: the chosen proxy; without one libcurl reads the system's itself.
    AwsLib::setProxyHook([] { return chosenUploadProxy(); });
}

bool clientLibraryWired()
{
    return UploadEnv::wiringError().empty() && AwsLib::proxyHookSet();
}

} // namespace kx2
