#pragma once

#include <QString>

namespace varnok {

// Why the file named as the broker's CA cannot serve, worded for a message; empty when it holds
// certificates in PEM form and nothing broken among them. libmosquitto reads the file only when
// it connects, and would then fail at every attempt, so a client checks it first.
QString caFileProblem(const QString &path);

} // namespace varnok
