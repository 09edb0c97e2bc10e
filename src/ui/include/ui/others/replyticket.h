#pragma once
// The receiver of one service request whose reply must be checked against what the user asked
// for since: the course pages' detail and file-list requests carry nothing that ties a reply
// to its request, so each request gets a ticket that remembers what it was for (the handler
// captures it) and drops a reply that is no longer wanted. The ticket goes with its owner or
// after its reply. GUI thread.

#include <QObject>
#include <QString>

#include <functional>

class ReplyTicket : public QObject {
    Q_OBJECT

public:
    using Handler = std::function<void(const QString &result, const QString &errMsg)>;
    ReplyTicket(QObject *owner, Handler handler);

public Q_SLOTS:
    void slot_callBack(QString result, QString errMsg);

private:
    Handler handler_;
};
