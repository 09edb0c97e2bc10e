#pragma once
// The result of the version check: latest and running version, download address, update text
// and the forced-update flag. Owned by kx2::DataMgr. The version bootstrap of a request fills it
// on a pool thread while the title bar reads it on the GUI thread, so access is locked.

#include <QString>

#include <mutex>

class VersionInfo {
public:
    VersionInfo() = default;
    VersionInfo(const VersionInfo &) = delete;
    VersionInfo &operator=(const VersionInfo &) = delete;

    // Reads the version reply: stores the service configuration (hosts, wrapper integer,
    // signing key, environment suffix, the nested document's values) in the bridge
    // configuration store and fills this record. False only when the text is not JSON; then
    // nothing changes. Missing members read as "" or 0.
    bool parseReply(const QString &replyText);

    // True when the latest version is above the running one, compared as version numbers
    // (4.10.0 is newer than 4.9.0).
    bool hasNewerVersion() const;

    QString latestVersion() const;
    QString currentVersion() const;
    QString downloadUrl() const;
    QString updateText() const;
    // 1: the update is mandatory.
    int forced() const;

private:
    mutable std::mutex mutex_;
    QString latestVersion_;
    QString currentVersion_;
    QString downloadUrl_;
    QString updateText_;
    int forced_ = 0;
};
