/*
 * Opens web pages and reads page addresses from the program's configuration and settings. A page
 * is opened only if it is a strict https address with a host. Each getter falls back to a built-in
 * address when nothing usable is set, including when CD is null.
 */
#include "ui/weblinks.h"

#include "ui/appnames.h"

#include "bridge/bridge.h"
#include "wire/protocolnames.h"
#include "wire/jsonhelpers.h"
#include "wire/protocolnames.h"

#include <QDesktopServices>
#include <QUrl>

namespace weblinks {

namespace {

// A setting counts only when it is found and non-empty; an empty stored text falls back to the
// built-in default.
QString settingText(const char *key, const char *def)
{
    bool found = false;
    const std::string text = CD ? CD->settings()->getText(key, &found) : std::string();
    return found && !text.empty() ? qstringFromUtf8(text) : QString::fromUtf8(def);
}

} // namespace

bool isWebAddress(const QString &url)
{
    const QUrl u(url, QUrl::StrictMode);
    return u.isValid() && u.scheme() == QLatin1String("https") && !u.host().isEmpty();
}

bool openWebAddress(const QString &url)
{
    if (!isWebAddress(url)) {
        // At most the first 200 characters of the refused address reach the log.
        BG_LOGE("refused to open a non-https address: %s", url.left(200).toUtf8().constData());
        return false;
    }
    return QDesktopServices::openUrl(QUrl(url, QUrl::StrictMode));
}

QString configText(const char *key, const QString &def)
{
    if (!CD || !CD->config()->contains(key))
        return def;
    return QString::fromUtf8(CD->config()->getValue(key).toString());
}

QString ssoPage()
{
    return settingText(kx::app::kSettingSsoPage, kx::app::kDefaultSsoPage);
}

QString ssoPageForMode()
{
    // A missing production-mode key counts as false, which selects the test sign-on page.
    const bool production = CD && CD->config()->getValue(kx::app::kOptProductionMode, bg::Value(false)).toBool();
    return production ? ssoPage() : settingText(kx::app::kSettingSsoTestPage, kx::app::kDefaultSsoTestPage);
}

QString helpPage()
{
    // The service's help address is kept only when it passes the same https check that
    // openWebAddress applies.
    const QString fromService = configText(kx::proto::kCfgHelpUrl);
    return isWebAddress(fromService) ? fromService : QString::fromUtf8(kx::app::kHelpPage);
}

} // namespace weblinks
