// The diagnostics report holds every section a support request needs, bounded as promised, and no
// key material.
#include "app/ApplicationIdentity.h"
#include "app/ConfigurationManager.h"
#include "app/LogFile.h"
#include "app/MessageHandler.h"
#include "app/PelkVersion.h"
#include "app/UpdateHistory.h"
#include "device/DeviceModel.h"
#include "support/TestEnvironment.h"
#include "update/CatalogueSignature.h"
#include "workflow/DiagnosticsReport.h"
#include "support/TestMain.h"

#include <QCoreApplication>
#include <QSettings>
#include <QtTest>

using namespace PelkPlus;

class tst_DiagnosticsReport : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase() { LogFile::stop(); }
    void holds_data();
    void holds();

private:
    QString report;
    CatalogueSignature::KeyPair keys;
};

void tst_DiagnosticsReport::initTestCase()
{
    QVERIFY(CatalogueSignature::initialise());
    keys = CatalogueSignature::generateKeyPair();
    QSettings().setValue(QStringLiteral("update/trusted-keys"),
        QString::fromLatin1(CatalogueSignature::encodeKey(keys.publicKey)));
    ConfigurationManager::instance()->setManifestUrl(
        QUrl(QStringLiteral("http://publisher:hunter2@127.0.0.1:9/catalogue.xml?token=hunter2")));

    qInstallMessageHandler(messageHandler);
    LogFile::start();
    for (int i = 1; i <= 600; ++i)
        qDebug("log line %d", i);
    // As an older updater logged it.
    qDebug("log line 600 from http://publisher:hunter2@127.0.0.1:9/catalogue.xml?token=hunter2");

    UpdateHistory history;
    for (int i = 1; i <= 25; ++i) {
        UpdateHistoryEntry entry;
        entry.time = QDateTime::currentDateTimeUtc();
        entry.model = QStringLiteral("Pelk+");
        entry.serial = QStringLiteral("PKA");
        entry.component = QStringLiteral("MCU Firmware");
        entry.versionSent = QStringLiteral("3.2.%1").arg(i);
        entry.outcome = UpdateHistoryEntry::Verified;
        // As an older updater wrote it, token and all.
        entry.source = QStringLiteral("https://publisher:hunter2@127.0.0.1/mp.bin?token=hunter2");
        QVERIFY(history.append(entry));
    }

    DeviceInfo info;
    info.model = Plus;
    const Connection ready { QStringLiteral("sim/PKA"), Plus, QStringLiteral("PKA") };
    const Connection unread { QStringLiteral("sim/PKB"), Base, QStringLiteral("PKB") };
    report = DiagnosticsReport::build({ { ready, info }, { unread, std::nullopt } }, history);
}

void tst_DiagnosticsReport::holds_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("present");

    QTest::newRow("updater version")
        << QStringLiteral("Updater version: %1\n").arg(QLatin1String(applicationVersionText)) << true;
    QTest::newRow("qt version") << QStringLiteral("Qt version: %1 ").arg(QLatin1String(qVersion())) << true;
    QTest::newRow("operating system") << "Operating system: " + QSysInfo::prettyProductName() << true;
    QTest::newRow("hid backend") << "HID backend: " + DiagnosticsReport::hidBackendText() + "\n" << true;
    QTest::newRow("hid recording off") << "HID recording: off (set PELK_HID_RECORD=FILE to record)\n" << true;
    QTest::newRow("manifest url") << "Manifest URL: http://127.0.0.1:9/catalogue.xml?...\n" << true;
    QTest::newRow("history source") << "verified  https://127.0.0.1/mp.bin?...  sha256" << true;
    QTest::newRow("no password, no token") << "hunter2" << false;
    QTest::newRow("trusted key id") << "Trusted catalogue keys (ids): "
            + QString::fromLatin1(CatalogueSignature::keyId(keys.publicKey))
            + "\n" << true;
    QTest::newRow("device read") << "Pelk+, serial number PKA, path sim/PKA: MCU Firmware " << true;
    QTest::newRow("device unread") << "Pelk, serial number PKB, path sim/PKB: versions not read" << true;
    QTest::newRow("history bounded") << "most recent 20 of 25, newest first" << true;
    // 3.2.25 is no firmware version the device can hold: read as 0.0.0, as planning reads it.
    QTest::newRow("newest entry") << "MCU Firmware  - -> Alpha 0.0 (3.2.25)  verified" << true;
    // Sent as the device shows it, the catalogue's form beside it.
    QTest::newRow("20th newest entry") << "-> Production 2.6 (3.2.6)  verified" << true;
    QTest::newRow("21st newest entry left out") << "-> Production 2.5 (3.2.5)  verified" << false;
    QTest::newRow("log bounded") << "== Log (last 500 lines) ==" << true;
    QTest::newRow("last log line") << " log line 600 from http://127.0.0.1:9/catalogue.xml?...\n" << true;
    QTest::newRow("log line 102") << " log line 102\n" << true;
    QTest::newRow("log line 101 left out") << " log line 101\n" << false;
    QTest::newRow("no public key") << QString::fromLatin1(CatalogueSignature::encodeKey(keys.publicKey))
                                   << false;
    QTest::newRow("no secret key") << QString::fromLatin1(CatalogueSignature::encodeKey(keys.secretKey))
                                   << false;
}

void tst_DiagnosticsReport::holds()
{
    QFETCH(QString, text);
    QFETCH(bool, present);
    QVERIFY2(report.contains(text) == present, qPrintable(text));
}

PELK_TEST_MAIN(tst_DiagnosticsReport, PelkPlus::EngineTest)

#include "tst_DiagnosticsReport.moc"
