#pragma once
// Web addresses that the shell hands to the desktop. Some come from the service (the download
// address of a version reply, the back-office ticket of the sign-on reply), so nothing is
// opened unless it is an https address with a host: a reply must not make the desktop open a
// local file or start another registered handler. GUI thread.

#include <QString>

namespace weblinks {

// True for an https address with a host.
bool isWebAddress(const QString &url);

// Opens url in the default browser when isWebAddress; otherwise logs the refusal and opens
// nothing. False when refused or the desktop could not open it.
bool openWebAddress(const QString &url);

// The bridge option's text, or def when absent.
QString configText(const char *key, const QString &def = QString());

// The single-sign-on login page of the mode start-up chose: production when the mode flag is
// true, the test page when it is false or absent.
QString ssoPageForMode();
// The production sign-on page (the login dialog's links).
QString ssoPage();
// The help page: the one the version reply named, else the maker's.
QString helpPage();

} // namespace weblinks
