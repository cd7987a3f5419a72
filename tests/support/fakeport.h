#pragma once

#include "serialcontrol.h"

#include <QStringList>

#include <optional>

// A serial port without a device, for driving the panel's actions step by step: it records
// what is written, and where the test's pauses fell, and fails the calls a test asks it to fail.
class FakePort : public varnok::SerialControl
{
public:
    varnok::Failure setCommPort(qint16 number) override
    {
        calls << QStringLiteral("CommPort=%1").arg(number);
        if (failCommPort) {
            return failCommPort;
        }
        commPort = number;
        return {};
    }
    qint16 CommPort() const override { return commPort; }
    varnok::Failure setPortOpen(bool open) override
    {
        calls << (open ? QStringLiteral("PortOpen=true") : QStringLiteral("PortOpen=false"));
        if (open && failOpen) {
            return failOpen;
        }
        isOpen = open;
        return {};
    }
    bool PortOpen() const override { return isOpen; }
    varnok::Failure setOutput(QStringView text) override
    {
        if (!isOpen) {
            return varnok::Error{varnok::ErrorNumber::PortNotOpen, QStringLiteral("not open")};
        }
        if (failOutputAt && written.size() == *failOutputAt) {
            return failOutput;
        }
        written << text.toString();
        steps << text.toString();
        return {};
    }
    // For the actions' pause, so that `steps` shows where it falls between the writes.
    void pause() { steps << QStringLiteral("pause"); }
    QString Input() override
    {
        ++reads;
        return std::exchange(waiting, QString());
    }
    qint16 CommEvent() const override { return event; }

    qint16 commPort = 1;
    bool isOpen = false;
    qint16 event = 0;
    QString waiting;
    int reads = 0;
    QStringList written;
    QStringList steps; // the writes and the pauses, in order
    QStringList calls;
    varnok::Failure failCommPort;
    varnok::Failure failOpen;
    std::optional<qsizetype> failOutputAt;
    varnok::Failure failOutput;
};
