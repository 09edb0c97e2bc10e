/*
 * A one-shot QObject that holds a reply handler, runs it once when the callback arrives and
 * schedules its own deletion.
 */
#include "ui/others/replyticket.h"

ReplyTicket::ReplyTicket(QObject *owner, Handler handler) : QObject(owner), handler_(std::move(handler))
{
}

void ReplyTicket::slot_callBack(QString result, QString errMsg)
{
    const Handler handler = std::move(handler_);
    deleteLater();
    if (handler)
        handler(result, errMsg);
}
