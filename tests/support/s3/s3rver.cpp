/*
 * Runs the s3rver package under node as a child process and talks to it with libcurl. start makes
 * a private data folder and launches node with port 0. It reads the chosen port from the child's
 * output through a pipe, then proves the server answers with one request. Any failure along the
 * way calls stop, which kills and reaps the child and removes the folder. useTls must come before
 * start; url, getObject and the startup probe then use HTTPS and trust the given CA.
 */
#include "s3rver.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <curl/curl.h>

extern char **environ;

namespace kxtest {

namespace {

// Keeps unreserved characters and '/', so "a b/c" becomes "a%20b/c" and slashes still separate
// path segments.
std::string encodeKey(const std::string &key)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : key) {
        if (isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

size_t collect(char *data, size_t size, size_t count, void *user)
{
    static_cast<std::string *>(user)->append(data, size * count);
    return size * count;
}

// rm runs in a child that is waited for; its failure is ignored, and an empty path skips it.
void removeTreeQuietly(const std::string &dir)
{
    if (dir.empty())
        return;
    pid_t pid = 0;
    const char *argv[] = {"rm", "-rf", "--", dir.c_str(), nullptr};
    if (posix_spawnp(&pid, "rm", nullptr, nullptr, const_cast<char **>(argv), environ) == 0)
        waitpid(pid, nullptr, 0);
}

} // namespace

std::string S3rver::hostPort() const
{
    return "127.0.0.1:" + std::to_string(port_);
}

std::string S3rver::url() const
{
    return (certFile_.empty() ? "http://" : "https://") + hostPort();
}

void S3rver::useTls(const std::string &certFile, const std::string &keyFile, const std::string &caFile)
{
    certFile_ = certFile;
    keyFile_ = keyFile;
    caFile_ = caFile;
}

void S3rver::trustOwnCertificate(void *curl) const
{
    if (!caFile_.empty())
        curl_easy_setopt(static_cast<CURL *>(curl), CURLOPT_CAINFO, caFile_.c_str());
}

bool S3rver::start(const std::vector<std::string> &buckets, std::string *error)
{
    // Failures go through stop, so a half-started server leaves no child or data folder behind.
    auto failed = [&](const std::string &why) {
        if (error)
            *error = why;
        stop();
        return false;
    };
    // An already running server is kept; the buckets given this time are not made.
    if (running())
        return true;

    // Our launcher runs the package's own program with a store that answers a PUT only once
    // the object is on disk.
    const std::string package = std::string(KX_S3RVER_DIR) + "/node_modules/s3rver/bin/s3rver.js";
    const std::string script = std::string(KX_S3RVER_DIR) + "/s3rver-stored.js";
    struct stat st;
    if (stat(package.c_str(), &st) != 0)
        return failed(
            package + " is missing: run \"npm ci --no-audit --no-fund\" in " KX_S3RVER_DIR " (scripts/setup.sh does)");

    const char *tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kx-s3rver-XXXXXX";
    if (!mkdtemp(&pattern[0]))
        return failed(std::string("mkdtemp: ") + strerror(errno));
    dataDir_ = pattern;

    std::vector<std::string> args = {"node",      script,   "--directory", dataDir_,  "--address",
                                     "127.0.0.1", "--port", "0",           "--silent"};
    if (!certFile_.empty()) {
        args.insert(args.end(), {"--cert", certFile_, "--key", keyFile_});
    }
    for (const auto &b : buckets) {
        args.push_back("--configure-bucket");
        args.push_back(b);
    }
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);

    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return failed(std::string("pipe: ") + strerror(errno));
    // The pid is taken before fork so the child can tell whether its parent died before prctl took
    // effect. No death signal would then come, so it exits.
    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        // A test program that crashes or is killed by ctest's time-out must not leave the
        // server running: the kernel kills it when its parent goes.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(127);
        dup2(out[1], 1);
        execvp("node", argv.data());
        _exit(127);
    }
    // Closing the write end here lets the read loop see end-of-file when the child exits or fails
    // to exec.
    close(out[1]);
    if (pid < 0) {
        close(out[0]);
        return failed(std::string("cannot start node: ") + strerror(errno));
    }
    pid_ = pid;

    // The server prints "S3rver listening on 127.0.0.1:<port>" once it listens; an exit
    // before that closes the pipe.
    std::string text;
    char buf[256];
    for (;;) {
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buf, static_cast<size_t>(n));
        size_t at = text.find("S3rver listening on ");
        if (at != std::string::npos && text.find('\n', at) != std::string::npos) {
            size_t colon = text.find(':', at);
            port_ = colon == std::string::npos ? 0 : atoi(text.c_str() + colon + 1);
            break;
        }
    }
    close(out[0]);
    // An exit before the banner leaves port_ at 0, and the text read so far goes into the error.
    if (port_ <= 0)
        return failed("s3rver did not start (is node on the PATH?): " + text);

    // It listens: one anonymous request proves that it also answers.
    std::string body;
    long status = 0;
    CURL *curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, (url() + "/").c_str());
    trustOwnCertificate(curl);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    CURLcode cc = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    if (cc != CURLE_OK || status == 0)
        return failed(std::string("s3rver does not answer: ") + curl_easy_strerror(cc));
    return true;
}

void S3rver::stop()
{
    if (pid_ > 0) {
        // SIGKILL and a blocking waitpid, retried on EINTR, reap the child so no zombie stays.
        kill(pid_, SIGKILL);
        while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {}
        pid_ = -1;
    }
    port_ = 0;
    removeTreeQuietly(dataDir_);
    dataDir_.clear();
}

bool S3rver::getObject(const std::string &bucket, const std::string &key, std::string *data, long *status) const
{
    std::string body;
    long code = 0;
    CURL *curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, (url() + "/" + bucket + "/" + encodeKey(key)).c_str());
    trustOwnCertificate(curl);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    CURLcode cc = curl_easy_perform(curl);
    // code stays 0 when no answer came. *status is set on failure too; *data only on 200.
    if (cc == CURLE_OK)
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    curl_easy_cleanup(curl);
    if (status)
        *status = code;
    if (code != 200)
        return false;
    if (data)
        *data = std::move(body);
    return true;
}

} // namespace kxtest
