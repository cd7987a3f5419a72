#pragma once

#include "mqtttest.h"

#include <QByteArray>
#include <QFile>
#include <QIODevice>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <utility>

// Users, passwords and access rules for a test's own mosquitto, the documented example above all.
namespace varnok::testing::mqtt {

// A password file for mosquitto with `users` (name, password), made by mosquitto_passwd.
inline bool writePasswords(const QString &path, const QList<std::pair<QString, QString>> &users)
{
    for (const auto &[name, password] : users) {
        QStringList arguments{QStringLiteral("-b"), path, name, password};
        if (!QFile::exists(path)) {
            arguments.prepend(QStringLiteral("-c"));
        }
        QProcess process;
        process.start(QStringLiteral("mosquitto_passwd"), arguments);
        if (!process.waitForFinished(Patience) || process.exitCode() != 0) {
            qWarning("mosquitto_passwd: %s", process.readAllStandardError().constData());
            return false;
        }
    }
    return true;
}

// The example access rules on the documentation page `page`: the block that starts with
// "# /etc/mosquitto/acl". Empty when there is none.
inline QByteArray documentedAcl(const QString &page)
{
    QFile file(page);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray text = file.readAll();
    const qsizetype start = text.indexOf("# /etc/mosquitto/acl\n");
    const qsizetype end = text.indexOf("```", start);
    return start < 0 || end < 0 ? QByteArray() : text.mid(start, end - start);
}

// The documented example rules as a broker takes them, in a directory of their own: its ACL
// written for board `board` (the page's is kitchen), its three users (the bridge's varnok,
// kitchen-switch and watcher) each with a password of its own, and the bridge's password in a
// file for --password-file.
class DocumentedAccessRules
{
public:
    DocumentedAccessRules(const QString &page, const QString &board)
    {
        const QByteArray acl = documentedAcl(page);
        if (acl.isEmpty()) {
            m_problem = QStringLiteral("no access rules in ") + page;
            return;
        }
        QFile aclFile(m_dir.filePath(QStringLiteral("acl")));
        QFile bridgePassword(m_dir.filePath(QStringLiteral("bridge.password")));
        if (!aclFile.open(QIODevice::WriteOnly) || !bridgePassword.open(QIODevice::WriteOnly)) {
            m_problem = QStringLiteral("cannot write in ") + m_dir.path();
            return;
        }
        aclFile.write(QByteArray(acl).replace("varnok/kitchen/", "varnok/" + board.toUtf8() + '/'));
        bridgePassword.write(password(QStringLiteral("varnok")).toUtf8() + '\n');
        QList<std::pair<QString, QString>> users;
        for (const QString &user : {QStringLiteral("varnok"), QStringLiteral("kitchen-switch"),
                                    QStringLiteral("watcher")}) {
            users.append({user, password(user)});
        }
        if (!writePasswords(passwordFile(), users)) {
            m_problem = QStringLiteral("mosquitto_passwd failed");
        }
    }

    // Empty once the files are written.
    QString problem() const { return m_problem; }
    static QString password(const QString &user) { return user + QStringLiteral("-password"); }
    // For TestBroker, with anonymous clients refused.
    QString brokerConfig() const
    {
        return QStringLiteral("password_file %1\nacl_file %2\n")
            .arg(passwordFile(), m_dir.filePath(QStringLiteral("acl")));
    }
    // The bridge's login, for its command line.
    QStringList bridgeOptions() const
    {
        return {QStringLiteral("--username"), QStringLiteral("varnok"),
                QStringLiteral("--password-file"),
                m_dir.filePath(QStringLiteral("bridge.password"))};
    }

private:
    QString passwordFile() const { return m_dir.filePath(QStringLiteral("passwords")); }

    QTemporaryDir m_dir;
    QString m_problem;
};

} // namespace varnok::testing::mqtt
