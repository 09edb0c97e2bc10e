/*
 * Builds a throw-away certificate authority and a server certificate by running the openssl
 * program, and provides the temporary-folder helpers they live in. run spawns each openssl step
 * without a shell and appends its output to one log, which becomes the error text when a step
 * fails. makeTestPki writes the extension file, makes the self-signed CA, then a server key and
 * request, and has the CA sign that request. SharedTestPki does this once per process in a folder
 * from makeTempFolder and hands the folder to removeTree when the process ends.
 */
#include "test_pki.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <ftw.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// posix_spawnp takes the environment explicitly; passing environ gives the child this process's
// environment, so PATH decides which openssl runs.
extern char **environ;

namespace kxtest {

namespace {

// Runs a program with an argument vector (no shell), its output appended to logPath.
bool run(const std::vector<std::string> &args, const std::string &logPath, std::string *error)
{
    // argv only borrows the buffers of the strings in args, so args must outlive the spawn; the
    // trailing null ends the vector as exec requires.
    std::vector<char *> argv;
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child reads nothing and writes to the log, opened for appending so each step keeps the
    // earlier steps' output; stderr is a copy of that descriptor, so both streams land in one
    // file.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);

    pid_t pid = 0;
    // rc is the spawn's own result, not the child's exit status, so a program that cannot be found
    // fails here.
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        *error = "cannot start " + args[0];
        return false;
    }
    int status = 0;
    // A wait interrupted by a signal is retried; any other error gives up.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            *error = "waitpid failed";
            return false;
        }
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return true;
    // On a non-zero exit or a signal the whole log, earlier steps included, becomes the message,
    // e.g. "openssl x509 failed: ..." where args[1] names the subcommand.
    std::ifstream log(logPath);
    std::stringstream text;
    text << log.rdbuf();
    *error = args[0] + " " + args[1] + " failed: " + text.str();
    return false;
}

// nftw callback: it ignores what remove reports and returns 0 so the walk goes on over the
// remaining entries.
int removeEntry(const char *path, const struct stat *, int, struct FTW *)
{
    ::remove(path);
    return 0;
}

} // namespace

std::string makeTempFolder(const std::string &prefix)
{
    const char *env = std::getenv("TMPDIR");
    // With TMPDIR unset or empty and prefix "kx-test-pki-", the pattern is
    // "/tmp/kx-test-pki-XXXXXX"; mkdtemp replaces the X's in place, so it needs a writable,
    // nul-terminated copy.
    std::string pattern = std::string(env && *env ? env : "/tmp") + "/" + prefix + "XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data()))
        return std::string();
    return buf.data();
}

void removeTree(const std::string &path)
{
    // FTW_DEPTH visits a folder's entries before the folder, so each folder is already empty when
    // removed; FTW_PHYS removes symbolic links instead of following them.
    if (!path.empty())
        ::nftw(path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

bool makeTestPki(const std::string &dir, const std::string &caName, TestPki *out, std::string *error)
{
    // *out is assigned only after every step succeeds, so on failure the caller's TestPki keeps
    // its old values.
    TestPki pki;
    pki.dir = dir;
    pki.caCert = dir + "/ca.pem";
    pki.caKey = dir + "/ca.key";
    pki.serverCert = dir + "/server.pem";
    pki.serverKey = dir + "/server.key";
    const std::string csr = dir + "/server.csr";
    const std::string ext = dir + "/server.ext";
    const std::string log = dir + "/openssl.log";

    {
        std::ofstream f(ext);
        f << "basicConstraints=critical,CA:FALSE\n"
             "keyUsage=critical,digitalSignature,keyEncipherment\n"
             "extendedKeyUsage=serverAuth\n"
             "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
             "subjectKeyIdentifier=hash\n"
             "authorityKeyIdentifier=keyid,issuer\n";
        if (!f) {
            *error = "cannot write " + ext;
            return false;
        }
    }

    // P-256 keys: quick to make, and every TLS stack takes them.
    if (!run({"openssl",
              "req",
              "-x509",
              "-newkey",
              "ec",
              "-pkeyopt",
              "ec_paramgen_curve:prime256v1",
              "-nodes",
              "-keyout",
              pki.caKey,
              "-out",
              pki.caCert,
              "-days",
              "30",
              "-subj",
              "/CN=" + caName,
              "-addext",
              "basicConstraints=critical,CA:TRUE",
              "-addext",
              "keyUsage=critical,keyCertSign,cRLSign"},
             log, error))
        return false;
    // -nodes leaves the key unencrypted, as for the CA, so no step asks for a pass phrase.
    if (!run({"openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
              "-keyout", pki.serverKey, "-out", csr, "-subj", "/CN=127.0.0.1"},
             log, error))
        return false;
    // -CAcreateserial makes the CA's serial file beside its certificate on first use.
    if (!run({"openssl", "x509", "-req", "-in", csr, "-CA", pki.caCert, "-CAkey", pki.caKey, "-CAcreateserial", "-out",
              pki.serverCert, "-days", "30", "-extfile", ext},
             log, error))
        return false;
    *out = pki;
    return true;
}

SharedTestPki::SharedTestPki()
{
    const std::string dir = makeTempFolder("kx-test-pki-");
    if (dir.empty()) {
        error_ = "cannot make a temporary folder";
        return;
    }
    ok_ = makeTestPki(dir, "KXEncrypt2 Test CA", &pki_, &error_);
    // Set even when makeTestPki failed, since pki_ is then left untouched; this way the destructor
    // still removes the folder.
    pki_.dir = dir;
}

SharedTestPki::~SharedTestPki()
{
    removeTree(pki_.dir);
}

const SharedTestPki &SharedTestPki::instance()
{
    // Built on the first call and destroyed at process exit, and its destructor then removes the
    // folder.
    static SharedTestPki pki;
    return pki;
}

} // namespace kxtest
