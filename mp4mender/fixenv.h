// The work area of one repair: a private folder holding the analyser tool, written out from
// the library's resource, and whatever the tool keeps there between its two runs.
#pragma once

#include <QObject>
#include <QString>
#include <QTemporaryDir>

#include <memory>

class FixEnv : public QObject {
    Q_OBJECT
public:
    FixEnv();
    ~FixEnv() override;

    // Makes a new private folder and writes the tool into it. Failures are only logged: a
    // missing tool shows up as a failure of the first step.
    void prepare();
    // Deletes the tool and the resource copy and removes the folder made by prepare.
    void cleanup();

    const QString &workFolder() const { return workFolder_; }
    const QString &toolPath() const { return toolPath_; }
    const QString &configCopyPath() const { return configCopyPath_; }

private:
    bool writeTool();

    std::unique_ptr<QTemporaryDir> dir_;
    QString workFolder_;
    QString toolPath_;
    QString configCopyPath_;
};
