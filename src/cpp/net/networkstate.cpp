#include "net/networkstate.h"

#include <QDebug>

// Qt 5.15 marks the bearer classes deprecated; the online flag is all that is used of them.
#define QT_NO_DEPRECATED_WARNINGS
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <QNetworkConfigurationManager>

#include <cstdlib>
#include <mutex>

NetworkState *NetworkState::instance()
{
    // Never deleted: worker threads may still ask while the process ends.
    static NetworkState *state = new NetworkState;
    return state;
}

NetworkState::NetworkState() : manager_(new QNetworkConfigurationManager)
{
}

bool NetworkState::check_is_online() const
{
    qDebug() << "[check_is_online]";
    return manager_ ? manager_->isOnline() : true;
}

QString NetworkState::errorText(int code) const
{
    switch (std::abs(code)) {
    case 2:
    case 18:
    case 22:
    case 28:
    case 36:
    case 52:
    case 56:
        return check_is_online() ? QStringLiteral("网络状况不佳，请重试")
                                 : QStringLiteral("网络未连接，请检查网络后重试");
    case 5:
    case 6:
    case 7:
        return QStringLiteral("网络未连接，请检查网络后重试");
    case 3:
        return QStringLiteral("请求地址错误，请重启应用");
    case 23:
        return QStringLiteral("写入文件失败，请重试");
    case 35:
    // Peer verification stays on, so an untrusted certificate (60) can happen: it is the same
    // security failure for the user as a failed handshake.
    case 60:
        return QStringLiteral("网络安全认证失败，请重启应用");
    case 42:
        return QStringLiteral("上传中途关闭");
    case 404:
        return QStringLiteral("请求链接错误，请重试");
    default:
        return QString();
    }
}

#pragma GCC diagnostic pop
