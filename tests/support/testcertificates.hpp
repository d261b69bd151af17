#pragma once

#include <QString>

namespace ombrix::testsupport {

// A CA and a server certificate it signed, for localhost, demo.localhost, *.localhost and
// 127.0.0.1. Both are valid from two days ago, so a client whose clock runs behind still trusts
// them.
struct TestCertificates {
    QString caCertPath;
    QString caKeyPath;
    QString serverCertPath;
    QString serverKeyPath;
    QString error; // empty on success

    bool ok() const { return error.isEmpty() && !serverCertPath.isEmpty(); }
};

// Writes the files into dir (created if missing) with the openssl command.
TestCertificates makeTestCertificates(const QString& dir);

} // namespace ombrix::testsupport
