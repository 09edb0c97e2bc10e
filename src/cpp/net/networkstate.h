#pragma once
// The user texts of transport and HTTP results, and whether the machine is online at all
// (which decides between "poor network" and "not connected" for the ambiguous results).
// One process-wide object, made on the first failed transfer and kept until exit.

#include <QString>

class QNetworkConfigurationManager;

class NetworkState {
public:
    // Safe from any thread; made at most once.
    static NetworkState *instance();

    // The user text of a result (its absolute value counts); "" when the code has none.
    QString errorText(int code) const;
    // Whether the system reports a usable network; true when that cannot be told.
    bool check_is_online() const;

private:
    NetworkState();
    ~NetworkState() = delete;

    QNetworkConfigurationManager *manager_ = nullptr;
};
