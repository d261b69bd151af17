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

// A server certificate of the test's own making, for what a client must refuse or accept.
struct CertificateOrder {
    QString name;       // its files: <name>.pem and <name>.key in the CA's folder
    QString commonName; // the subject's CN
    QString altNames;   // the subjectAltName value ("DNS:a.localhost,IP:127.0.0.1"); empty: none
    int fromDays = -2;  // valid from now plus this many days
    int toDays = 30;    // up to now plus this many days
    bool selfSigned = false;
};

// Signs order's certificate with the CA that makeTestCertificates wrote into ca's folder (or signs
// it with its own key when order.selfSigned) and sets certPath and keyPath. Empty on success, else
// what went wrong.
QString makeServerCertificate(const TestCertificates& ca, const CertificateOrder& order,
                              QString& certPath, QString& keyPath);

} // namespace ombrix::testsupport
