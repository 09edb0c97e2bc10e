#pragma once
// What the records and the requests have to tell the ordinary-course job manager, which sits
// above them: a catalogue delete changed the space figures of the title bar, and a media
// item's upload failed. They emit here; AddVideoMgr forwards both as its own sig_updateTitleData
// and sig_finished, the signals the windows listen to, so that no lower layer has to include
// the job manager.
//
// Threads: emitted from any thread (the request's pool thread, the upload engine's thread);
// the forwarding is direct, so a window's queued connection to AddVideoMgr sees the emitting
// thread as before.

#include <QObject>
#include <QString>
#include <QStringList>

namespace kx2 {

class JobEvents : public QObject {
    Q_OBJECT

public:
    // The process-wide notifier, made on first use and kept until exit.
    static JobEvents *instance();

    // The title bar should reload its space figures.
    void titleDataChanged();
    // The running upload of a media item failed with this message.
    void uploadFailed(const QString &message);

Q_SIGNALS:
    void sig_updateTitleData();
    void sig_finished(bool success, QString message, bool transcodeerror, QStringList failedList);
};

} // namespace kx2
