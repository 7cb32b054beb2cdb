#include "update/UpdateManager.h"

#include "app/ApplicationPaths.h"
#include "app/ApplicationIdentity.h"
#include "app/ConfigurationManager.h"
#include "app/PelkVersion.h"
#include "update/CatalogueFreshness.h"
#include "update/CatalogueHeader.h"
#include "update/CatalogueSignature.h"
#include "update/DownloadAgent.h"
#include "update/KeyStatement.h"
#include "update/UpdateManifestParser.h"
#include "support/HttpTestServer.h"
#include "support/TestEnvironment.h"
#include "support/UpdateCatalogue.h"
#include "support/TestMain.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QXmlStreamWriter>
#include <QtTest>

#include <limits>
#include <memory>

using namespace PelkPlus;

Q_DECLARE_METATYPE(PelkPlus::HttpTestServer::Reply)

namespace {

QByteArray pattern(int size, int seed)
{
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = char((i * 13 + seed * 101 + (i >> 9)) & 0xff);
    return data;
}

QByteArray component(const char* name, const QString& url, const char* version = "1.0.0")
{
    return QByteArray("<Component Name=\"") + name + "\" Version=\"" + version
        + "\" ReleaseDate=\"2024-01-01\" URL=\"" + url.toUtf8() + "\"/>";
}

QByteArray product(const char* name, const QByteArray& components)
{
    return QByteArray("<Product Name=\"") + name + "\"><Components>" + components + "</Components></Product>";
}

QByteArray family(const QByteArray& content)
{
    return "<?xml version=\"1.0\"?>\n<Family Name=\"PELK\">" + content + "</Family>\n";
}

// What a signed catalogue must carry besides its signature: its times on the root element and the
// SHA-256 and size of every device image.
QByteArray current(QByteArray manifest, const QByteArray& image)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    manifest.replace("<Family Name=\"PELK\">",
        "<Family Name=\"PELK\" Published=\"" + CatalogueHeader::timeText(now).toLatin1() + "\" Expires=\""
            + CatalogueHeader::timeText(now.addDays(30)).toLatin1() + "\">");
    return manifest.replace("/>",
        " SHA256=\"" + QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex() + "\" Size=\""
            + QByteArray::number(image.size()) + "\"/>");
}

QByteArray fileContents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace

class tst_UpdateManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void manifestPathInDownloadDirectory();
    void notACatalogue_data();
    void notACatalogue();
    void sizesOfEveryComponent();
    void failedSizeRequestAbortsTheOthers();
    void headWithoutContentLength();
    void headRedirectFollowed();
    void busyWhileDiscovering();
    void invalidComponentFailsDiscovery();
    void manifestDownloadFailure_data();
    void manifestDownloadFailure();
    void newCheckRightAfterFailure();
    void newCheckFromDoneHandler();
    void manifestTimeSurvivesFailure();
    void entityExpansionManifestRefused();
    void oversizedManifestRefused();
    void stalledSizeRequestTimesOut();
    void stalledManifestTimesOut();
    void untrustedDownloadDirectory();
    void resetDuringSizeRequests();
    void destructionDuringSizeRequestsReportsNothing();
    void sizeChangedBetweenHeadAndDownload();
    void discoverAndDownloadEveryComponent();
    void hostileReplies_data();
    void hostileReplies();
    void signedCatalogue_data();
    void signedCatalogue();
    void trustedCatalogue_data();
    void trustedCatalogue();
    void rotatedCatalogue_data();
    void rotatedCatalogue();
    void perKeyRecordsCarriedOver();
    void announcedSizes_data();
    void announcedSizes();
    void retriedRequests_data();
    void retriedRequests();
    void componentSchemes_data();
    void componentSchemes();
    void updaterPackageOverHttp();
    void slowServersFreeTheManager_data();
    void slowServersFreeTheManager();
    void passwordNeverLogged_data();
    void passwordNeverLogged();

private:
    void serveManifest(const QByteArray& xml);
    QString base() const { return httpServer->url(QString()).toString(); }

    std::unique_ptr<ConfigurationManager> configuration;
    std::unique_ptr<HttpTestServer> httpServer;
    std::unique_ptr<UpdateManager> manager;
    // Signing keys by the names the tables use.
    QMap<QString, CatalogueSignature::KeyPair> keys;
};

void tst_UpdateManager::initTestCase()
{
    configuration = std::make_unique<ConfigurationManager>();
    for (const char* name : { "old", "new", "stranger" })
        keys.insert(QLatin1String(name), CatalogueSignature::generateKeyPair());
}

void tst_UpdateManager::cleanupTestCase()
{
    configuration.reset();
}

void tst_UpdateManager::init()
{
    QSettings().remove(QStringLiteral("update/trusted-keys"));
    QSettings().remove(QStringLiteral("update/revoked-keys"));
    QFile::remove(CatalogueFreshness::defaultPath());
    httpServer = std::make_unique<HttpTestServer>();
    QVERIFY(httpServer->listen());
    manager = std::make_unique<UpdateManager>();
}

void tst_UpdateManager::cleanup()
{
    manager.reset();
    httpServer.reset();
}

void tst_UpdateManager::serveManifest(const QByteArray& xml)
{
    httpServer->setFile(QStringLiteral("/update-manifest.xml"), xml);
    ConfigurationManager::instance()->setManifestUrl(httpServer->url(QStringLiteral("/update-manifest.xml")));
}

void tst_UpdateManager::manifestPathInDownloadDirectory()
{
    QCOMPARE(manager->manifestPath(),
        ApplicationPaths::downloadDirectory() + QStringLiteral("/update-manifest.xml"));
    QCOMPARE(UpdateManager::downloadDirectory(), ApplicationPaths::downloadDirectory());
#if !defined(Q_OS_WIN) // the runtime folder is Linux's; Windows has the temporary folder
    QVERIFY(manager->manifestPath().startsWith(qEnvironmentVariable("XDG_RUNTIME_DIR")));
#endif
    QCOMPARE(manager->state(), UpdateManager::Idle);
    QVERIFY(!manager->manifestTime().isValid());
}

void tst_UpdateManager::notACatalogue_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<bool>("keyTrusted");
    QTest::addColumn<int>("reason");
    QTest::addColumn<QString>("complaint");

    const QString webPage
        = QStringLiteral("The update server did not send an update catalogue (it sent a web "
                         "page; a network login page may be in the way).");
    const QString otherDocument
        = QStringLiteral("The document the update server sent is not an update catalogue.");
    const QByteArray login = "<!DOCTYPE html>\n<html><head><title>Wi-Fi</title></head><body><form>Please log "
                             "in<input name=room></form></body></html>";
    const QByteArray catalogue
        = family(product("PELK", component("MP", QStringLiteral("http://127.0.0.1:1/mp"))));
    const int page = UpdateManager::NotACatalogue;
    QTest::newRow("login page") << login << QByteArray("text/html; charset=utf-8") << false << page
                                << webPage;
    QTest::newRow("login page, no content type") << login << QByteArray() << false << page << webPage;
    QTest::newRow("lower-case doctype")
        << QByteArray("<!doctype html><p>Log in") << QByteArray() << false << page << webPage;
    QTest::newRow("xhtml page") << QByteArray(
        "<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"/>")
                                << QByteArray("application/xhtml+xml") << false << page << webPage;
    QTest::newRow("catalogue served as a web page")
        << catalogue << QByteArray("text/html") << false << page << webPage;
    QTest::newRow("login page, key trusted") << login << QByteArray("text/html") << true << page << webPage;
    QTest::newRow("family of another maker")
        << QByteArray("<?xml version=\"1.0\"?><Family Name=\"OTHER\">")
            + product("PELK", component("MP", QStringLiteral("http://127.0.0.1:1/mp"))) + "</Family>"
        << QByteArray("application/xml") << false << page << otherDocument;
    QTest::newRow("news feed") << QByteArray("<?xml version=\"1.0\"?><rss version=\"2.0\"><channel/></rss>")
                               << QByteArray("application/rss+xml") << false << page << otherDocument;
    QTest::newRow("no element at all")
        << QByteArray("<?xml version=\"1.0\"?><!-- maintenance -->") << QByteArray("application/xml") << false
        << int(UpdateManager::InvalidManifest) << QString();
    QTest::newRow("plain text") << QByteArray("Service temporarily unavailable") << QByteArray("text/plain")
                                << false << int(UpdateManager::InvalidManifest) << QString();
}

void tst_UpdateManager::notACatalogue()
{
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, contentType);
    QFETCH(bool, keyTrusted);
    QFETCH(int, reason);
    QFETCH(QString, complaint);

    if (keyTrusted) {
        QSettings().setValue(QStringLiteral("update/trusted-keys"),
            QString::fromLatin1(
                CatalogueSignature::encodeKey(CatalogueSignature::generateKeyPair().publicKey)));
    }
    HttpTestServer::Reply reply;
    reply.body = body;
    if (!contentType.isEmpty())
        reply.headers.append({ "Content-Type", contentType });
    httpServer->setReply(QStringLiteral("/update-manifest.xml"), reply);
    ConfigurationManager::instance()->setManifestUrl(httpServer->url(QStringLiteral("/update-manifest.xml")));
    if (!complaint.isEmpty())
        QTest::ignoreMessage(QtCriticalMsg, qPrintable(QStringLiteral("UpdateManager: ") + complaint));
    else
        QTest::ignoreMessage(QtCriticalMsg, "Failed to parse manifest.");
    QSignalSpy done(manager.get(), &UpdateManager::updateDiscoveryDone);
    QSignalSpy failure(manager.get(), &UpdateManager::failure);
    manager->checkForUpdates();
    QVERIFY(failure.wait());
    QCOMPARE(done.count(), 0);
    QCOMPARE(int(manager->failureReason()), reason);
    if (!complaint.isEmpty())
        QCOMPARE(manager->failureText(), complaint);
    QCOMPARE(manager->state(), UpdateManager::Idle);
    QVERIFY(manager->componentsFor(ManifestProduct::Base).isEmpty());
    // Nothing more is asked of a server that sends something else: no signature, no size.
    QCOMPARE(httpServer->totalRequests(), 1);
}

void tst_UpdateManager::sizesOfEveryComponent()
{
    // Five components across two products, answered out of order.
    const int sizes[] = { 1000, 2001, 3002, 4003, 5004 };
    const int delays[] = { 200, 0, 120, 60, 30 };
    for (int i = 0; i < 5; ++i) {
        HttpTestServer::Reply reply;
        reply.body = pattern(sizes[i], i);
        reply.delay = delays[i];
        httpServer->setReply(QStringLiteral("/c%1").arg(i), reply);
    }
    const QByteArray device = component("MP", base() + "/c0") + component("DSP", base() + "/c1")
        + component("Styles", base() + "/c2");
    const QByteArray updater = component("Win", base() + "/c3") + component("Mac", base() + "/c4");
    serveManifest(family(product("PELK", device) + product("Pelk Updater", updater)));

    QList<qint64> sizesAtDone;
    int headsAtDone = -1;
    connect(manager.get(), &UpdateManager::updateDiscoveryDone, this, [&] {
        headsAtDone = httpServer->totalRequests() - 1;
        const QList<Component> list = manager->componentsFor(ManifestProduct::Base)
            + manager->componentsFor(ManifestProduct::Updater);
        for (const Component& c : list)
            sizesAtDone.append(c.size);
    });
    QSignalSpy done(manager.get(), &UpdateManager::updateDiscoveryDone);
    QSignalSpy failure(manager.get(), &UpdateManager::failure);
    manager->checkForUpdates();
    QVERIFY(done.wait());
    QVERIFY(!done.wait(300));
    QCOMPARE(done.count(), 1);
    QCOMPARE(failure.count(), 0);
    QCOMPARE(headsAtDone, 5);
    QCOMPARE(sizesAtDone, QList<qint64>({ 1000, 2001, 3002, 4003, 5004 }));
    for (int i = 0; i < 5; ++i) {
        QCOMPARE(httpServer->requestCount(QStringLiteral("/c%1").arg(i), "HEAD"), 1);
        QCOMPARE(httpServer->requestCount(QStringLiteral("/c%1").arg(i), "GET"), 0);
    }
    const QList<Component> updaterComponents = manager->componentsFor(ManifestProduct::Updater);
    QCOMPARE(updaterComponents.size(), 2);
    QCOMPARE(updaterComponents.at(1).type, ComponentType::MacApplication);
    QCOMPARE(updaterComponents.at(1).size, qint64(5004));
    QVERIFY(manager->componentsFor(ManifestProduct::Plus).isEmpty());
}

void tst_UpdateManager::failedSizeRequestAbortsTheOthers()
{
    HttpTestServer::Reply slow;
    slow.body = "slow";
    slow.delay = 2000;
    httpServer->setReply(QStringLiteral("/slow1"), slow);
    httpServer->setReply(QStringLiteral("/slow2"), slow);
    serveManifest(family(product("PELK+",
        component("MP", base() + "/slow1") + component("DSP", base() + "/missing")
            + component("Styles", base() + "/slow2"))));

    QSignalSpy done(manager.get(), &UpdateManager::updateDiscoveryDone);
    QSignalSpy failure(manager.get(), &UpdateManager::failure);
    QTest::ignoreMessage(
        QtDebugMsg, qPrintable("Component size reply ERROR: QUrl(\"" + base() + "/missing\")"));
    QTest::ignoreMessage(
        QtDebugMsg, qPrintable("Component size reply aborted: QUrl(\"" + base() + "/slow1\")"));
    QTest::ignoreMessage(
        QtDebugMsg, qPrintable("Component size reply aborted: QUrl(\"" + base() + "/slow2\")"));
    manager->checkForUpdates();
    QVERIFY(failure.wait());
    QVERIFY(!failure.wait(100));
    QCOMPARE(failure.count(), 1);
    QCOMPARE(done.count(), 0);
    QCOMPARE(manager->state(), UpdateManager::Idle);
    QVERIFY(manager->componentsFor(ManifestProduct::Plus).isEmpty());
    // The manifest stays where it was downloaded.
    QVERIFY(QFileInfo::exists(manager->manifestPath()));
}

void tst_UpdateManager::headWithoutContentLength()
{
    HttpTestServer::Reply reply;
    reply.body = pattern(777, 1);
    reply.sendContentLength = false;
    httpServer->setReply(QStringLiteral("/styles"), reply);
    httpServer->setFile(QStringLiteral("/mp"), pattern(12, 2));
    serveManifest(
        family(product("PELK+", component("Styles", base() + "/styles") + component("MP", base() + "/mp"))));

    QSignalSpy done(manager.get(), &UpdateManager::updateDiscoveryDone);
    QTest::ignoreMessage(QtDebugMsg, "Size for component:  \"Styles\" = 0");
    QTest::ignoreMessage(QtDebugMsg, "Size for component:  \"MCU Firmware\" = 12");
    manager->checkForUpdates();
    QVERIFY(done.wait());
    const QList<Component> list = manager->componentsFor(ManifestProduct::Plus);
    QCOMPARE(list.size(), 2);
    QCOMPARE(list.at(0).size, qint64(0));
    QCOMPARE(list.at(1).size, qint64(12));
}

void tst_UpdateManager::headRedirectFollowed()
{
    httpServer->setRedirect(QStringLiteral("/latest/dsp.hex"), QStringLiteral("/v3/dsp.hex"));
    httpServer->setFile(QStringLiteral("/v3/dsp.hex"), pattern(4321, 3));
    serveManifest(family(product("PELK", component("DSP", base() + "/latest/dsp.hex"))));

    QSignalSpy done(manager.get(), &UpdateManager::updateDiscoveryDone);
    manager->checkForUpdates();
    QVERIFY(done.wait());
    QCOMPARE(manager->componentsFor(ManifestProduct::Base).value(0).size, qint64(4321));
    QCOMPARE(httpServer->requestCount(QStringLiteral("/v3/dsp.hex"), "HEAD"), 1);
}

void tst_UpdateManager::busyWhileDiscovering()
{
    httpServer->setFile(QStringLiteral("/mp"), pattern(10, 1));
    HttpTestServer::Reply manifest;
    manifest.body = family(product("PELK", component("MP", base() + "/mp")));
    manifest.delay = 150;
    httpServer->setReply(QStringLiteral("/update-manifest.xml"), manifest);
    ConfigurationManager::instance()->setManifestUrl(httpServer->url(QStringLiteral("/update-manifest.xml")));

    QSignalSpy done(manager.get(), &UpdateManager::updateDiscoveryDone);
    QSignalSpy failure(manager.get(), &UpdateManager::failure);
    manager->checkForUpdates();
    QTest::ignoreMessage(QtCriticalMsg, "UpdateManager: Busy.");
    manager->checkForUpdates();
    QVERIFY(done.wait());
    QVERIFY(!done.wait(200));
    QCOMPARE(done.count(), 1);
    QCOMPARE(failure.count(), 0);
    QCOMPARE(httpServer->requestCount(QStringLiteral("/update-manifest.xml")), 1);
    QCOMPARE(manager->componentsFor(ManifestProduct::Base).size(), 1);
}

void tst_UpdateManager::invalidComponentFailsDiscovery()
{
    serveManifest(
        family(product("PELK", component("MP", base() + "/mp") + component("DSP", base() + "/dsp", ""))));
    QSignalSpy done(manager.get(), &UpdateManager::updateDiscoveryDone);
    QSignalSpy failure(manager.get(), &UpdateManager::failure);
    QTest::ignoreMessage(QtCriticalMsg, "Invalid component version");
    QTest::ignoreMessage(QtCriticalMsg, "Failed to parse manifest.");
    manager->checkForUpdates();
    QVERIFY(failure.wait());
    QCOMPARE(done.count(), 0);
    QVERIFY(manager->componentsFor(ManifestProduct::Base).isEmpty());
    QCOMPARE(httpServer->requestCount(QStringLiteral("/mp")), 0);
    QCOMPARE(manager->state(), UpdateManager::Idle);
}

void tst_UpdateManager::manifestDownloadFailure_data()
{
    QTest::addColumn<int>("status");
    QTest::newRow("not found") << 404;
    QTest::newRow("server error") << 500;
    QTest::newRow("connection refused") << 0;
}

void tst_UpdateManager::manifestDownloadFailure()
{
    QFETCH(int, status);
    if (status == 0) {
        // A port nobody listens on: the server's own, once it is gone.
        const QUrl url = httpServer->url(QStringLiteral("/update-manifest.xml"));
        httpServer.reset();
        ConfigurationManager::instance()->setManifestUrl(url);
    } else {
        HttpTestServer::Reply reply;
        reply.status = status;
        httpServer->setReply(QStringLiteral("/update-manifest.xml"), reply);
        ConfigurationManager::instance()->setManifestUrl(
            httpServer->url(QStringLiteral("/update-manifest.xml")));
    }
    QSignalSpy done(manager.get(), &UpdateManager::updateDiscoveryDone);
    QSignalSpy failure(manager.get(), &UpdateManager::failure);
    manager->checkForUpdates();
    QVERIFY(failure.wait());
    QCOMPARE(done.count(), 0);
    QCOMPARE(manager->state(), UpdateManager::Idle);
}

void tst_UpdateManager::newCheckRightAfterFailure()
{
    httpServer->setFile(QStringLiteral("/mp"), pattern(64, 1));
    QSignalSpy done(manager.get(), &UpdateManager::updateDiscoveryDone);
    QSignalSpy failure(manager.get(), &UpdateManager::failure);
    // The first attempt finds no manifest; the retry, started from the failure itself, finds one.
    connect(manager.get(), &UpdateManager::failure, this, [this] {
        serveManifest(family(product("PELK", component("MP", base() + "/mp"))));
        manager->checkForUpdates();
    });
    ConfigurationManager::instance()->setManifestUrl(httpServer->url(QStringLiteral("/update-manifest.xml")));
    manager->checkForUpdates();
    QVERIFY(done.wait());
    QCOMPARE(failure.count(), 1);
    QCOMPARE(manager->componentsFor(ManifestProduct::Base).value(0).size, qint64(64));
}

void tst_UpdateManager::newCheckFromDoneHandler()
{
    serveManifest(family(QByteArray()));
    QSignalSpy done(manager.get(), &UpdateManager::updateDiscoveryDone);
    int started = 0;
    connect(manager.get(), &UpdateManager::updateDiscoveryDone, this, [&] {
        if (++started == 1)
            manager->checkForUpdates();
    });
    manager->checkForUpdates();
    QTRY_COMPARE(done.count(), 2);
    QCOMPARE(httpServer->requestCount(QStringLiteral("/update-manifest.xml")), 2);
}

void tst_UpdateManager::manifestTimeSurvivesFailure()
{
    serveManifest(family(QByteArray()));
    QSignalSpy done(manager.get(), &UpdateManager::updateDiscoveryDone);
    QSignalSpy failure(manager.get(), &UpdateManager::failure);
    manager->checkForUpdates();
    QVERIFY(done.wait());
    const QDateTime time = manager->manifestTime();
    QVERIFY(time.isValid());

    HttpTestServer::Reply gone;
    gone.status = 404;
    httpServer->setReply(QStringLiteral("/update-manifest.xml"), gone);
    manager->checkForUpdates();
    QVERIFY(failure.wait());
    QCOMPARE(manager->manifestTime(), time);
}

void tst_UpdateManager::entityExpansionManifestRefused()
{
    QByteArray xml = "<?xml version=\"1.0\"?>\n<!DOCTYPE Family [\n<!ENTITY big \"" + QByteArray(10240, 'x')
        + "\">\n]>\n<Family Name=\"PELK\"><Product Name=\"PELK\"><Components><Component Name=\"MP\" "
          "Version=\"";
    xml.reserve(xml.size() + 60000 * 5 + 200);
    for (int i = 0; i < 60000; ++i)
        xml += "&big;";
    xml += "\" ReleaseDate=\"d\" URL=\"" + base().toUtf8() + "/mp\"/></Components></Product></Family>";
    serveManifest(xml);

    QSignalSpy failure(manager.get(), &UpdateManager::failure);
    QTest::ignoreMessage(QtCriticalMsg, "UpdateManifestParser: Manifest declares entities; refused.");
    QTest::ignoreMessage(QtCriticalMsg, "Failed to parse manifest.");
    manager->checkForUpdates();
    QVERIFY(failure.wait());
    QCOMPARE(httpServer->requestCount(QStringLiteral("/mp")), 0);
}

void tst_UpdateManager::oversizedManifestRefused()
{
    // Well-formed and valid, only far too large to be a manifest.
    const QByteArray padding = "<!--" + QByteArray(int(UpdateManager::maximumManifestSize), ' ') + "-->";
    serveManifest(family(product("PELK", component("MP", base() + "/mp")) + padding));
    QSignalSpy done(manager.get(), &UpdateManager::updateDiscoveryDone);
    QSignalSpy failure(manager.get(), &UpdateManager::failure);
    manager->checkForUpdates();
    QVERIFY(failure.wait());
    QCOMPARE(done.count(), 0);
    QVERIFY(QFileInfo(manager->manifestPath()).size() <= UpdateManager::maximumManifestSize);
    QCOMPARE(httpServer->requestCount(QStringLiteral("/mp")), 0);
}

void tst_UpdateManager::stalledSizeRequestTimesOut()
{
    HttpTestServer::Reply silent;
    silent.silent = true;
    httpServer->setReply(QStringLiteral("/mp"), silent, "HEAD");
    httpServer->setFile(QStringLiteral("/dsp"), pattern(5, 5));
    serveManifest(
        family(product("PELK", component("MP", base() + "/mp") + component("DSP", base() + "/dsp"))));

    manager->setTransferTimeout(300);
    QSignalSpy done(manager.get(), &UpdateManager::updateDiscoveryDone);
    QSignalSpy failure(manager.get(), &UpdateManager::failure);
    manager->checkForUpdates();
    QVERIFY(failure.wait(5000));
    QCOMPARE(done.count(), 0);
    QCOMPARE(manager->state(), UpdateManager::Idle);

    // The server answers again: the next check goes through.
    HttpTestServer::Reply answering;
    answering.body = pattern(9, 9);
    httpServer->setReply(QStringLiteral("/mp"), answering, "HEAD");
    manager->checkForUpdates();
    QVERIFY(done.wait(5000));
    QCOMPARE(manager->componentsFor(ManifestProduct::Base).value(0).size, qint64(9));
}

void tst_UpdateManager::stalledManifestTimesOut()
{
    HttpTestServer::Reply stall;
    stall.body = family(QByteArray());
    stall.stallAfter = 10;
    httpServer->setReply(QStringLiteral("/update-manifest.xml"), stall);
    ConfigurationManager::instance()->setManifestUrl(httpServer->url(QStringLiteral("/update-manifest.xml")));

    manager->setTransferTimeout(300);
    QSignalSpy failure(manager.get(), &UpdateManager::failure);
    manager->checkForUpdates();
    QVERIFY(failure.wait(5000));
    QCOMPARE(manager->state(), UpdateManager::Idle);
}

void tst_UpdateManager::untrustedDownloadDirectory()
{
#if !defined(Q_OS_UNIX)
    QSKIP("Links are checked on Unix only");
#else
    const QString quellor = ApplicationPaths::privateTempPath() + QStringLiteral("/Quellor");
    QDir(quellor).removeRecursively();
    QTemporaryDir elsewhere;
    QVERIFY(QFile::link(elsewhere.path(), quellor));
    serveManifest(family(QByteArray()));

    QSignalSpy failure(manager.get(), &UpdateManager::failure);
    // One line, the path quoted as the stream quotes every text, then the reason.
    QTest::ignoreMessage(QtCriticalMsg,
        qPrintable(QStringLiteral(
            "UpdateManager: Failed to create path: \"%1\" \"%2 is not a directory of this user.\"")
                       .arg(UpdateManager::downloadDirectory(), quellor)));
    manager->checkForUpdates();
    QCOMPARE(failure.count(), 1);
    QCOMPARE(manager->state(), UpdateManager::Idle);
    QCOMPARE(httpServer->totalRequests(), 0);
    QVERIFY(QFile::remove(quellor));
#endif
}

void tst_UpdateManager::resetDuringSizeRequests()
{
    HttpTestServer::Reply slow;
    slow.body = "x";
    slow.delay = 300;
    httpServer->setReply(QStringLiteral("/mp"), slow);
    serveManifest(family(product("PELK", component("MP", base() + "/mp"))));
    QSignalSpy done(manager.get(), &UpdateManager::updateDiscoveryDone);
    QSignalSpy failure(manager.get(), &UpdateManager::failure);
    QSignalSpy seen(httpServer.get(), &HttpTestServer::requestReceived);
    manager->checkForUpdates();
    QTRY_COMPARE(httpServer->requestCount(QStringLiteral("/mp"), "HEAD"), 1);
    manager->resetDiscovery();
    QCOMPARE(manager->state(), UpdateManager::Idle);
    QVERIFY(!done.wait(500));
    QCOMPARE(failure.count(), 0);
}

void tst_UpdateManager::destructionDuringSizeRequestsReportsNothing()
{
    HttpTestServer::Reply slow;
    slow.body = "x";
    slow.delay = 2000;
    httpServer->setReply(QStringLiteral("/mp"), slow);
    httpServer->setReply(QStringLiteral("/dsp"), slow);
    serveManifest(
        family(product("PELK", component("MP", base() + "/mp") + component("DSP", base() + "/dsp"))));
    manager->checkForUpdates();
    QTRY_COMPARE(httpServer->requestCount(QStringLiteral("/dsp"), "HEAD"), 1);

    static QStringList logged;
    logged.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& message) { logged.append(message); });
    manager.reset();
    qInstallMessageHandler(previous);
    // Released with the manager: neither aborted nor failed in the log.
    QCOMPARE(logged, QStringList());
}

void tst_UpdateManager::sizeChangedBetweenHeadAndDownload()
{
    HttpTestServer::Reply head;
    head.body = pattern(1000, 1);
    httpServer->setReply(QStringLiteral("/mp"), head, "HEAD");
    httpServer->setFile(QStringLiteral("/mp"), pattern(900, 1));
    serveManifest(family(product("PELK", component("MP", base() + "/mp"))));
    QSignalSpy done(manager.get(), &UpdateManager::updateDiscoveryDone);
    manager->checkForUpdates();
    QVERIFY(done.wait());

    Component mp = manager->componentsFor(ManifestProduct::Base).value(0);
    QCOMPARE(mp.size, qint64(1000));
    mp.localPath = UpdateManager::downloadDirectory() + QStringLiteral("/0");
    DownloadAgent agent;
    QSignalSpy finished(&agent, &DownloadAgent::finished);
    QSignalSpy failed(&agent, &DownloadAgent::failed);
    agent.download(DownloadRequest::forComponent(mp));
    QVERIFY(failed.wait());
    QCOMPARE(failed.first().first().toString(), QStringLiteral("Received 900 bytes, expected 1000."));
    QCOMPARE(finished.count(), 0);
}

void tst_UpdateManager::discoverAndDownloadEveryComponent()
{
    QFile manifestFile(QStringLiteral(PELK_UPDATE_TEST_DATA "/update-manifest.xml"));
    QVERIFY(manifestFile.open(QIODevice::ReadOnly));
    QByteArray manifest = manifestFile.readAll();
    manifest.replace("@BASE@", base().toUtf8());
    serveManifest(manifest);

    // Every file the manifest names, of sizes like the real ones, some sent in slow chunks.
    QHash<QString, QByteArray> served;
    const QRegularExpression urls(QStringLiteral("URL=\"([^\"]+)\""));
    auto match = urls.globalMatch(QString::fromUtf8(manifest));
    int seed = 0;
    while (match.hasNext()) {
        const QString path = QUrl(match.next().captured(1)).path();
        HttpTestServer::Reply reply;
        reply.body = pattern(150000 + seed * 37017, seed);
        if (seed % 2) {
            reply.chunkSize = 32768;
            reply.chunkDelay = 5;
        }
        served.insert(path, reply.body);
        httpServer->setReply(path, reply);
        ++seed;
    }
    QCOMPARE(served.size(), 11);

    QSignalSpy done(manager.get(), &UpdateManager::updateDiscoveryDone);
    QSignalSpy failure(manager.get(), &UpdateManager::failure);
    manager->checkForUpdates();
    QVERIFY(done.wait(10000));
    QCOMPARE(failure.count(), 0);
    QCOMPARE(done.count(), 1);
    QCOMPARE(fileContents(manager->manifestPath()), manifest);

    const ManifestProduct products[] = { ManifestProduct::Base, ManifestProduct::Plus,
        ManifestProduct::Updater, ManifestProduct::Manager };
    for (ManifestProduct product : products) {
        for (const Component& c : manager->componentsFor(product))
            QCOMPARE(c.size, qint64(served.value(c.url.path()).size()));
    }

    QList<Component> plus = manager->componentsFor(ManifestProduct::Plus);
    QCOMPARE(plus.size(), 4);
    QList<DownloadRequest> batch;
    for (Component& c : plus) {
        c.localPath = UpdateManager::downloadDirectory() + QLatin1Char('/') + QString::number(uint(c.type));
        batch.append(DownloadRequest::forComponent(c));
    }
    DownloadAgent agent;
    QSignalSpy finished(&agent, &DownloadAgent::finished);
    QSignalSpy failed(&agent, &DownloadAgent::failed);
    agent.download(batch);
    QVERIFY(finished.wait(20000));
    QCOMPARE(failed.count(), 0);

    for (const Component& c : qAsConst(plus)) {
        const QByteArray onDisk = fileContents(c.localPath);
        QCOMPARE(onDisk.size(), int(c.size));
        QVERIFY2(onDisk == served.value(c.url.path()), qPrintable(c.localPath));
        QCOMPARE(httpServer->requestCount(c.url.path(), "GET"), 1);
    }
    const QStringList files = QDir(UpdateManager::downloadDirectory()).entryList(QDir::Files, QDir::Name);
    QCOMPARE(files, QStringList({ "0", "1", "2", "3", "update-manifest.xml" }));
}

void tst_UpdateManager::hostileReplies_data()
{
    QTest::addColumn<QByteArray>("manifest"); // "@C@" stands for the component's URL
    QTest::addColumn<HttpTestServer::Reply>("head");
    QTest::addColumn<HttpTestServer::Reply>("get");
    QTest::addColumn<QString>("refusal"); // logged when discovery refuses the manifest
    QTest::addColumn<QString>("failure"); // the download's failure; empty when it succeeds

    const QByteArray one = family(product("PELK+", component("MP", QStringLiteral("@C@"))));
    HttpTestServer::Reply sized;
    sized.body = pattern(100000, 1);
    HttpTestServer::Reply unsized = sized;
    unsized.sendContentLength = false;
    HttpTestServer::Reply endless = unsized;
    endless.body = pattern(3000000, 2);
    endless.chunkSize = 65536;
    HttpTestServer::Reply chunked = sized;
    chunked.chunked = true;
    chunked.chunkSize = 30000;
    HttpTestServer::Reply errorWithoutEnd = sized;
    errorWithoutEnd.status = 404;
    errorWithoutEnd.stallAfter = 100;

    QByteArray nested;
    for (int i = 0; i < 100000; ++i)
        nested += "<a>";
    for (int i = 0; i < 100000; ++i)
        nested += "</a>";
    const QByteArray deep = family(nested);
    QByteArray many;
    for (int i = 0; i <= UpdateManifestParser::maximumComponents; ++i)
        many += component("MP", QStringLiteral("@C@"));

    QTest::newRow("100 000 nested elements")
        << deep << sized << sized << "UpdateManifestParser: Elements nested deeper than 16; refused."
        << QString();
    QTest::newRow("too many components")
        << family(product("PELK", many)) << sized << sized
        << "UpdateManifestParser: More than 256 components; refused." << QString();
    for (const char* url : { "file:///etc/passwd", "data:,x", "qrc:/images/x.png" }) {
        QTest::newRow(url)
            << family(product("PELK", component("MP", QLatin1String(url)))) << sized << sized
            << QStringLiteral("UpdateManager: Component URL not allowed: QUrl(\"%1\")").arg(url) << QString();
    }
    QTest::newRow("endless body past the HEAD size")
        << one << sized << endless << QString() << "Download exceeds the announced 100000 bytes.";
    QTest::newRow("no length anywhere")
        << one << unsized << unsized << QString() << "The server announced no length for the file";
    QTest::newRow("chunked body of unknown size") << one << unsized << chunked << QString() << QString();
    QTest::newRow("error status whose body never ends")
        << one << sized << errorWithoutEnd << QString() << "HTTP 404 Not Found";
}

void tst_UpdateManager::hostileReplies()
{
    QFETCH(QByteArray, manifest);
    QFETCH(HttpTestServer::Reply, head);
    QFETCH(HttpTestServer::Reply, get);
    QFETCH(QString, refusal);
    QFETCH(QString, failure);

    httpServer->setReply(QStringLiteral("/c"), head, "HEAD");
    httpServer->setReply(QStringLiteral("/c"), get, "GET");
    serveManifest(manifest.replace("@C@", base().toUtf8() + "/c"));
    QSignalSpy done(manager.get(), &UpdateManager::updateDiscoveryDone);
    QSignalSpy refused(manager.get(), &UpdateManager::failure);
    if (!refusal.isEmpty())
        QTest::ignoreMessage(QtCriticalMsg, qPrintable(refusal));
    manager->checkForUpdates();
    QTRY_COMPARE(done.count() + refused.count(), 1);
    if (!refusal.isEmpty()) {
        QCOMPARE(refused.count(), 1);
        QCOMPARE(manager->failureReason(), UpdateManager::InvalidManifest);
        QCOMPARE(httpServer->requestCount(QStringLiteral("/c")), 0);
        return;
    }
    QCOMPARE(done.count(), 1);

    Component mp = manager->componentsFor(ManifestProduct::Plus).value(0);
    mp.localPath = UpdateManager::downloadDirectory() + QStringLiteral("/0");
    DownloadAgent agent;
    agent.setTransferTimeout(30000);
    QSignalSpy finished(&agent, &DownloadAgent::finished);
    QSignalSpy failed(&agent, &DownloadAgent::failed);
    QElapsedTimer clock;
    clock.start();
    agent.download(DownloadRequest::forComponent(mp));
    QTRY_COMPARE_WITH_TIMEOUT(finished.count() + failed.count(), 1, 10000);
    if (failure.isEmpty()) {
        QCOMPARE(fileContents(mp.localPath), get.body);
        return;
    }
    QVERIFY2(failed.value(0).value(0).toString().startsWith(failure),
        qPrintable(failed.value(0).value(0).toString()));
    // Failed on what arrived, well before the time-out; nothing of it is left to be sent.
    QVERIFY(clock.elapsed() < 5000);
    QVERIFY(fileContents(mp.localPath).isEmpty() || fileContents(mp.localPath) == "<missing>");
}

void tst_UpdateManager::signedCatalogue_data()
{
    QTest::addColumn<bool>("trusted"); // the signer's key is trusted
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("complaint"); // why the catalogue is refused; empty when accepted

    QTest::newRow("good signature") << true << QString() << QString();
    QTest::newRow("unsigned, no key trusted") << false << "no signature" << QString();
    QTest::newRow("no signature") << true << "no signature"
                                  << "no signature: HTTP 404 Not Found";
    QTest::newRow("manifest changed by one byte")
        << true << "manifest changed"
        << QStringLiteral("the signature by key %1 does not match the catalogue");
    // Fetched while it was being published: the old manifest beside the new signature, both
    // fetched once more.
    QTest::newRow("caught between its two files") << true << "republished" << QString();
    QTest::newRow("signed for the first time, signature not there yet")
        << true << "late signature" << QString();
    QTest::newRow("signature of another manifest")
        << true << "other manifest" << QStringLiteral("the signature by key %1 does not match the catalogue");
    QTest::newRow("untrusted key") << true << "untrusted key"
                                   << "which is not trusted";
    QTest::newRow("truncated signature") << true << "truncated"
                                         << "the signature file is not a catalogue signature";
    QTest::newRow("signature redirected to a web page") << true << "html"
                                                        << "the signature file is not a catalogue signature";
}

void tst_UpdateManager::signedCatalogue()
{
    QFETCH(bool, trusted);
    QFETCH(QString, fault);
    QFETCH(QString, complaint);

    const CatalogueSignature::KeyPair signer = CatalogueSignature::generateKeyPair();
    const CatalogueSignature::KeyPair stranger = CatalogueSignature::generateKeyPair();
    if (trusted) {
        QSettings().setValue(QStringLiteral("update/trusted-keys"),
            QString::fromLatin1(CatalogueSignature::encodeKey(stranger.publicKey) + ", "
                + CatalogueSignature::encodeKey(signer.publicKey)));
    }
    httpServer->setFile(QStringLiteral("/mp"), pattern(10, 1));
    const QByteArray manifest
        = current(family(product("PELK", component("MP", base() + "/mp"))), pattern(10, 1));
    QByteArray signature = CatalogueSignature::sign(manifest, signer.secretKey);
    QByteArray served = manifest;
    if (fault == QLatin1String("manifest changed") || fault == QLatin1String("republished"))
        served.replace("1.0.0", "1.0.1");
    else if (fault == QLatin1String("other manifest"))
        signature = CatalogueSignature::sign(current(family(QByteArray()), QByteArray()), signer.secretKey);
    else if (fault == QLatin1String("untrusted key"))
        signature = CatalogueSignature::sign(manifest, CatalogueSignature::generateKeyPair().secretKey);
    else if (fault == QLatin1String("truncated"))
        signature.chop(20);
    serveManifest(served);
    if (fault == QLatin1String("republished")) {
        HttpTestServer::Reply published;
        published.body = manifest;
        httpServer->replaceAfter(QStringLiteral("/update-manifest.xml"), 1, published);
    }
    if (fault == QLatin1String("late signature")) {
        HttpTestServer::Reply published;
        published.body = signature;
        httpServer->replaceAfter(QStringLiteral("/update-manifest.xml.sig"), 1, published);
    } else if (fault == QLatin1String("html")) {
        httpServer->setRedirect(QStringLiteral("/update-manifest.xml.sig"), QStringLiteral("/portal"));
        httpServer->setFile(QStringLiteral("/portal"), "<html><body>Please log in</body></html>");
    } else if (fault != QLatin1String("no signature")) {
        httpServer->setFile(QStringLiteral("/update-manifest.xml.sig"), signature);
    }

    const QString keyId = QString::fromLatin1(CatalogueSignature::keyId(signer.publicKey));
    if (!complaint.isEmpty()) {
        QTest::ignoreMessage(QtCriticalMsg,
            QRegularExpression(QStringLiteral("^UpdateManager: The catalogue could not be verified: .*")
                + QRegularExpression::escape(complaint.arg(keyId))));
    } else if (!trusted) {
        QTest::ignoreMessage(QtDebugMsg,
            "UpdateManager: No catalogue signing key is trusted; the catalogue was not verified.");
    }
    QSignalSpy done(manager.get(), &UpdateManager::updateDiscoveryDone);
    QSignalSpy failure(manager.get(), &UpdateManager::failure);
    manager->checkForUpdates();
    QTRY_COMPARE(done.count() + failure.count(), 1);
    QCOMPARE(done.count(), complaint.isEmpty() ? 1 : 0);
    QCOMPARE(manager->failureReason(),
        complaint.isEmpty() ? UpdateManager::NoFailure : UpdateManager::UnverifiedCatalogue);
    // Nothing of a refused catalogue is used, not even to ask a size.
    QCOMPARE(httpServer->requestCount(QStringLiteral("/mp")), complaint.isEmpty() ? 1 : 0);
    QCOMPARE(manager->componentsFor(ManifestProduct::Base).size(), complaint.isEmpty() ? 1 : 0);
    QCOMPARE(manager->isCatalogueVerified(), complaint.isEmpty() && trusted);
}

void tst_UpdateManager::trustedCatalogue_data()
{
    // Keys by name ("old", "new", "stranger"); a name starting with '!' is written as it stands.
    QTest::addColumn<QStringList>("trusted");
    QTest::addColumn<QStringList>("revoked");
    QTest::addColumn<QStringList>("signers");
    QTest::addColumn<bool>("digests");
    // The catalogue's times in days from now, Published then Expires; a missing one is not written.
    QTest::addColumn<QList<int>>("validity");
    // Published of a catalogue accepted before from the same signers, in days from now; none when empty.
    // Where a row revokes keys, the one before was accepted while the updater trusted only those.
    QTest::addColumn<QList<int>>("previous");
    QTest::addColumn<int>("reason");
    QTest::addColumn<QString>("complaint");

    const QStringList oldKey { QStringLiteral("old") };
    const QStringList both { QStringLiteral("old"), QStringLiteral("new") };
    const QList<int> fresh { 0, 30 };
    const int ok = UpdateManager::NoFailure;
    const int unverified = UpdateManager::UnverifiedCatalogue;
    const int refused = UpdateManager::RefusedCatalogue;
    QTest::newRow("signed, current, every digest")
        << oldKey << QStringList() << oldKey << true << fresh << QList<int>() << ok << QString();
    QTest::newRow("device image without SHA256")
        << oldKey << QStringList() << oldKey << false << fresh << QList<int>() << refused
        << "The update catalogue lists Styles 0x1A2B without its SHA256 digest";
    QTest::newRow("trusted key mistyped")
        << QStringList { QStringLiteral("old"), QStringLiteral("!bm90IGEga2V5") } << QStringList() << oldKey
        << true << fresh << QList<int>() << unverified
        << "The setting update/trusted-keys holds \"bm90IGEga2V5\", which is not a public key";
    QTest::newRow("only key mistyped")
        << QStringList { QStringLiteral("!AAAA") } << QStringList() << oldKey << true << fresh << QList<int>()
        << unverified << "The setting update/trusted-keys holds \"AAAA\"";
    QTest::newRow("revoked key mistyped")
        << both << QStringList { QStringLiteral("!old") } << oldKey << true << fresh << QList<int>()
        << unverified << "The setting update/revoked-keys holds \"old\"";
    QTest::newRow("a key never trusted, revoked")
        << oldKey << QStringList { QStringLiteral("stranger") } << oldKey << true << fresh << QList<int>()
        << ok << QString();
    QTest::newRow("every trusted key revoked")
        << oldKey << oldKey << oldKey << true << fresh << QList<int>() << unverified
        << "Every trusted key is listed in the setting update/revoked-keys";
    QTest::newRow("expired") << oldKey << QStringList() << oldKey << true << QList<int> { -40, -10 }
                             << QList<int>() << refused
                             << "The update catalogue expired on %1; the server may be serving an old "
                                "copy. Check the computer's clock if the date looks wrong.";
    QTest::newRow("no Published, no Expires")
        << oldKey << QStringList() << oldKey << true << QList<int>() << QList<int>() << refused
        << "does not say when it was published";
    QTest::newRow("Published without Expires")
        << oldKey << QStringList() << oldKey << true << QList<int> { 0 } << QList<int>() << refused
        << "(Published, Expires)";
    QTest::newRow("rolled back") << oldKey << QStringList() << oldKey << true << QList<int> { -5, 25 }
                                 << QList<int> { -1 } << refused << "before the one already accepted";
    QTest::newRow("newer after an older one")
        << oldKey << QStringList() << oldKey << true << fresh << QList<int> { -5 } << ok << QString();
    QTest::newRow("the same one again") << oldKey << QStringList() << oldKey << true << QList<int> { -5, 20 }
                                        << QList<int> { -5 } << ok << QString();
    QTest::newRow("the same time, other bytes")
        << oldKey << QStringList() << oldKey << true << QList<int> { -5, 25 } << QList<int> { -5 } << refused
        << "no later than the one already accepted";
    QTest::newRow("published in 2099")
        << oldKey << QStringList() << oldKey << true << QList<int> { 26322, 26352 } << QList<int>() << refused
        << "which is later than this computer's clock";
    QTest::newRow("expires long after it was published")
        << oldKey << QStringList() << oldKey << true << QList<int> { -95, 5 } << QList<int>() << refused
        << ", 90 days after it was published; the server may be serving an old copy.";
    // Rotation: the publisher signs with the old key and the new one while updaters move over.
    QTest::newRow("two signatures, updater trusts the old key")
        << oldKey << QStringList() << both << true << fresh << QList<int>() << ok << QString();
    QTest::newRow("two signatures, updater trusts the new key")
        << QStringList { QStringLiteral("new") } << QStringList() << both << true << fresh << QList<int>()
        << ok << QString();
    QTest::newRow("two signatures, old key revoked")
        << both << oldKey << both << true << fresh << QList<int>() << ok << QString();
    QTest::newRow("signed by the revoked key alone")
        << both << oldKey << oldKey << true << fresh << QList<int>() << unverified << "which is not trusted";
    QTest::newRow("signed by a stranger and the revoked key")
        << both << oldKey << QStringList { QStringLiteral("stranger"), QStringLiteral("old") } << true
        << fresh << QList<int>() << unverified << "which is not trusted";
    QTest::newRow("rotated to the new key, the old one revoked: rolled back")
        << QStringList { QStringLiteral("new") } << oldKey << both << true << QList<int> { -5, 25 }
        << QList<int> { -1 } << refused << "before the one already accepted";
    QTest::newRow("rolled back under the new key too")
        << both << QStringList() << both << true << QList<int> { -5, 25 } << QList<int> { -1 } << refused
        << "before the one already accepted";
}

void tst_UpdateManager::trustedCatalogue()
{
    QFETCH(QStringList, trusted);
    QFETCH(QStringList, revoked);
    QFETCH(QStringList, signers);
    QFETCH(bool, digests);
    QFETCH(QList<int>, validity);
    QFETCH(QList<int>, previous);
    QFETCH(int, reason);
    QFETCH(QString, complaint);

    auto publicKeys = [this](const QStringList& names) {
        QStringList texts;
        for (const QString& name : names) {
            texts.append(name.startsWith(QLatin1Char('!'))
                    ? name.mid(1)
                    : QString::fromLatin1(CatalogueSignature::encodeKey(keys.value(name).publicKey)));
        }
        return texts.join(QLatin1Char(','));
    };
    QSettings().setValue(QStringLiteral("update/trusted-keys"),
        publicKeys(previous.isEmpty() || revoked.isEmpty() ? trusted : revoked));
    if (!revoked.isEmpty() && previous.isEmpty())
        QSettings().setValue(QStringLiteral("update/revoked-keys"), publicKeys(revoked));
    QList<QByteArray> secretKeys;
    for (const QString& name : signers)
        secretKeys.append(keys.value(name).secretKey);

    UpdateCatalogue catalogue(httpServer.get());
    catalogue.addComponent(QStringLiteral("PELK+"), QStringLiteral("MP"), QStringLiteral("3.2.7"), 3000);
    catalogue.addComponent(QStringLiteral("PELK"), QStringLiteral("Styles"), QStringLiteral("0x1A2B"), 2000);
    // The updater's own packages carry no digest in any row: only device images must.
    catalogue.addApplication(QStringLiteral("Win"), QLatin1String(applicationVersionText));
    catalogue.setDigests(digests);
    catalogue.setSigningKeys(secretKeys);
    ConfigurationManager::instance()->setManifestUrl(catalogue.manifestUrl());
    const QDateTime now = QDateTime::currentDateTimeUtc();
    auto day = [&now](const QList<int>& days, int index) {
        return index < days.size() ? now.addDays(days.at(index)) : QDateTime();
    };

    QSignalSpy done(manager.get(), &UpdateManager::updateDiscoveryDone);
    QSignalSpy failure(manager.get(), &UpdateManager::failure);
    if (!previous.isEmpty()) {
        catalogue.setValidity(day(previous, 0), now.addDays(20));
        catalogue.publish();
        manager->checkForUpdates();
        QVERIFY(done.wait());
        done.clear();
        QSettings().setValue(QStringLiteral("update/trusted-keys"), publicKeys(trusted));
        if (!revoked.isEmpty())
            QSettings().setValue(QStringLiteral("update/revoked-keys"), publicKeys(revoked));
    }
    const QDateTime markBefore = CatalogueFreshness().newestAccepted();
    catalogue.setValidity(day(validity, 0), day(validity, 1));
    catalogue.publish();
    const int requestsBefore = httpServer->totalRequests();
    const QString mcuPath = catalogue.find(QStringLiteral("PELK+"), QStringLiteral("MP"))->path;
    const int sizeRequestsBefore = httpServer->requestCount(mcuPath);

    const QString expected = complaint.contains(QLatin1String("%1"))
        ? complaint.arg(CatalogueFreshness::displayTime(
            CatalogueHeader::parseTime(CatalogueHeader::timeText(day(validity, 1)))))
        : complaint;
    if (!complaint.isEmpty()) {
        QTest::ignoreMessage(QtCriticalMsg,
            QRegularExpression(QStringLiteral("^UpdateManager: .*") + QRegularExpression::escape(expected)));
    }
    manager->checkForUpdates();
    QTRY_COMPARE(done.count() + failure.count(), 1);
    QCOMPARE(int(manager->failureReason()), reason);
    QVERIFY2(manager->failureText().contains(expected), qPrintable(manager->failureText()));
    QCOMPARE(manager->isCatalogueVerified(), reason == UpdateManager::NoFailure);
    QCOMPARE(
        httpServer->requestCount(mcuPath) - sizeRequestsBefore, reason == UpdateManager::NoFailure ? 1 : 0);
    // Nothing of a refused catalogue is planned.
    QCOMPARE(
        manager->componentsFor(ManifestProduct::Plus).size(), reason == UpdateManager::NoFailure ? 1 : 0);
    // A key that cannot be read refuses before anything is fetched.
    if (reason == UpdateManager::UnverifiedCatalogue && complaint.contains(QLatin1String("setting")))
        QCOMPARE(httpServer->totalRequests(), requestsBefore);
    // What is accepted is remembered for the next check, whichever key signed it; what is refused
    // is not.
    if (reason == UpdateManager::NoFailure)
        QCOMPARE(
            CatalogueFreshness().newestAccepted().toSecsSinceEpoch(), day(validity, 0).toSecsSinceEpoch());
    else
        QCOMPARE(CatalogueFreshness().newestAccepted(), markBefore);
}

void tst_UpdateManager::rotatedCatalogue_data()
{
    // The updater trusts the old key; the catalogue is signed by the new one alone and carries a
    // statement signed by the old one.
    QTest::addColumn<QStringList>("revoke");
    QTest::addColumn<QString>("complaint");

    QTest::newRow("new key trusted by the statement") << QStringList() << QString();
    QTest::newRow("statement revoking its only signer") << QStringList { "old" } << "which it revokes";
}

void tst_UpdateManager::rotatedCatalogue()
{
    QFETCH(QStringList, revoke);
    QFETCH(QString, complaint);

    const QString oldText = QString::fromLatin1(CatalogueSignature::encodeKey(keys.value("old").publicKey));
    const QString newText = QString::fromLatin1(CatalogueSignature::encodeKey(keys.value("new").publicKey));
    QSettings().setValue(QStringLiteral("update/trusted-keys"), oldText);
    KeyStatement statement;
    statement.issued = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch() - 60, Qt::UTC);
    statement.trusted = { keys.value("new").publicKey };
    for (const QString& name : revoke)
        statement.revoked.append(keys.value(name).publicKey);
    QVERIFY(statement.sign({ keys.value("old").secretKey }));
    QByteArray element;
    QXmlStreamWriter xml(&element);
    statement.write(&xml);

    UpdateCatalogue catalogue(httpServer.get());
    catalogue.addComponent(QStringLiteral("PELK+"), QStringLiteral("MP"), QStringLiteral("3.2.7"), 3000);
    catalogue.setDigests(true);
    catalogue.setSigningKeys({ keys.value("new").secretKey });
    catalogue.setKeyStatement(element);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    catalogue.setValidity(now.addSecs(-30), now.addDays(30));
    catalogue.publish();
    ConfigurationManager::instance()->setManifestUrl(catalogue.manifestUrl());

    QSignalSpy done(manager.get(), &UpdateManager::updateDiscoveryDone);
    QSignalSpy failure(manager.get(), &UpdateManager::failure);
    if (!complaint.isEmpty())
        QTest::ignoreMessage(
            QtCriticalMsg, QRegularExpression(QStringLiteral("^UpdateManager: .*") + complaint));
    manager->checkForUpdates();
    QTRY_COMPARE(done.count() + failure.count(), 1);
    QVERIFY2(manager->failureText().contains(complaint), qPrintable(manager->failureText()));
    const QString trustedAfter = QSettings().value(QStringLiteral("update/trusted-keys")).toString();
    if (!complaint.isEmpty()) {
        QCOMPARE(int(manager->failureReason()), int(UpdateManager::UnverifiedCatalogue));
        QCOMPARE(trustedAfter, oldText);
        QVERIFY(!fileContents(CatalogueFreshness::defaultPath()).contains("statement"));
        return;
    }
    QCOMPARE(done.count(), 1);
    QVERIFY(manager->isCatalogueVerified());
    QCOMPARE(trustedAfter, oldText + QLatin1Char(' ') + newText);
    // Recorded beside the publisher's mark, which it keeps.
    const QByteArray record = fileContents(CatalogueFreshness::defaultPath());
    QVERIFY2(record.contains("newest ")
            && record.contains("\nstatement " + CatalogueHeader::timeText(statement.issued).toLatin1() + ' '
                + statement.digest().toHex()),
        record.constData());

    // Carried again by the next catalogue, it changes nothing and is no replay.
    catalogue.setValidity(now, now.addDays(30));
    catalogue.publish();
    manager->checkForUpdates();
    QVERIFY(done.wait());
    QCOMPARE(QSettings().value(QStringLiteral("update/trusted-keys")).toString(), trustedAfter);
}

void tst_UpdateManager::perKeyRecordsCarriedOver()
{
    // As written while every key had its own record, one of a 2099 catalogue an updater before
    // this one accepted: the newest of them is the mark, never lowered, and the refusal says why.
    const QDateTime now = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch(), Qt::UTC);
    QFile file(CatalogueFreshness::defaultPath());
    QVERIFY(QDir().mkpath(QFileInfo(file).absolutePath()) && file.open(QIODevice::WriteOnly));
    file.write("1f2e3d4c5b6a7988 " + CatalogueHeader::timeText(now.addDays(-3)).toLatin1()
        + "\n0a0b0c0d0e0f1011 " + CatalogueHeader::timeText(now.addDays(26322)).toLatin1() + "\n");
    file.close();
    QString error;
    QVERIFY(CatalogueFreshness().recordAccepted(now.addDays(-2), "a", &error));
    QCOMPARE(CatalogueFreshness().newestAccepted(), now.addDays(26322));
    CatalogueHeader header;
    header.published = now;
    header.expires = now.addDays(20);
    QVERIFY(CatalogueFreshness()
                .refusal(header, "b", now)
                .endsWith(QDir::toNativeSeparators(CatalogueFreshness::defaultPath())
                    + QStringLiteral(" to accept current catalogues again.")));
}

void tst_UpdateManager::announcedSizes_data()
{
    QTest::addColumn<bool>("signedByKey");
    QTest::addColumn<QByteArray>("listed"); // the catalogue's Size of the image, none when empty
    QTest::addColumn<qint64>("announced");  // HEAD's Content-Length, none when -1
    QTest::addColumn<QString>("complaint"); // empty: the listed size is taken

    const qint64 huge = std::numeric_limits<qint64>::max();
    QTest::newRow("2^63-1 on HEAD, no key")
        << false << QByteArray() << huge
        << "The server announces 9223372036854775807 bytes for MCU Firmware 1.0.0, more than such a file can "
           "be (1048576 bytes)";
    QTest::newRow("2^63-1 on HEAD, signed")
        << true << QByteArray("3000") << huge << "but the update catalogue lists 3000 bytes";
    QTest::newRow("signed, HEAD without a length") << true << QByteArray("3000") << qint64(-1) << QString();
    QTest::newRow("signed without a size")
        << true << QByteArray() << qint64(3000)
        << "The update catalogue lists MCU Firmware 1.0.0 without its size";
    QTest::newRow("a size no MCU firmware has")
        << false << QByteArray("1048577") << qint64(3000) << "Invalid component size";
}

void tst_UpdateManager::announcedSizes()
{
    QFETCH(bool, signedByKey);
    QFETCH(QByteArray, listed);
    QFETCH(qint64, announced);
    QFETCH(QString, complaint);

    HttpTestServer::Reply head;
    head.sendContentLength = announced >= 0;
    head.contentLength = announced;
    httpServer->setReply(QStringLiteral("/mp"), head, "HEAD");
    QByteArray manifest = current(family(product("PELK", component("MP", base() + "/mp"))), pattern(10, 1));
    serveManifest(manifest.replace(" Size=\"10\"", listed.isEmpty() ? "" : " Size=\"" + listed + '"'));
    const CatalogueSignature::KeyPair key = keys.value(QStringLiteral("old"));
    if (signedByKey) {
        QSettings().setValue(
            QStringLiteral("update/trusted-keys"), CatalogueSignature::encodeKey(key.publicKey));
        httpServer->setFile(
            UpdateCatalogue::signaturePath(), CatalogueSignature::sign(manifest, key.secretKey));
    }
    if (!complaint.isEmpty())
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QRegularExpression::escape(complaint)));
    QSignalSpy done(manager.get(), &UpdateManager::updateDiscoveryDone);
    QSignalSpy failure(manager.get(), &UpdateManager::failure);
    manager->checkForUpdates();
    QTRY_COMPARE(done.count() + failure.count(), 1);
    QVERIFY2(manager->failureText().contains(complaint), qPrintable(manager->failureText()));
    QCOMPARE(manager->componentsFor(ManifestProduct::Base).value(0).size,
        complaint.isEmpty() ? listed.toLongLong() : 0);
}

void tst_UpdateManager::retriedRequests_data()
{
    QTest::addColumn<QString>("path"); // the request that meets the faults
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("faults");
    QTest::addColumn<int>("requests");
    QTest::addColumn<bool>("ok");

    const int tries = 1 + DownloadAgent::maximumRetries;
    QTest::newRow("manifest unavailable twice")
        << "/update-manifest.xml" << QByteArray("GET") << 503 << 2 << 3 << true;
    QTest::newRow("manifest unavailable")
        << "/update-manifest.xml" << QByteArray("GET") << 503 << 99 << tries << false;
    QTest::newRow("size unavailable twice") << "/mp" << QByteArray("HEAD") << 503 << 2 << 3 << true;
    QTest::newRow("size unavailable") << "/mp" << QByteArray("HEAD") << 500 << 99 << tries << false;
    QTest::newRow("size not found") << "/mp" << QByteArray("HEAD") << 404 << 99 << 1 << false;
}

void tst_UpdateManager::retriedRequests()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, method);
    QFETCH(int, status);
    QFETCH(int, faults);
    QFETCH(int, requests);
    QFETCH(bool, ok);

    HttpTestServer::Reply manifest;
    manifest.body = family(product("PELK", component("MP", base() + "/mp")));
    HttpTestServer::Reply mp;
    mp.body = pattern(77, 7);
    HttpTestServer::Reply& faulty = path == QLatin1String("/mp") ? mp : manifest;
    faulty.faultStatus = status;
    faulty.faultyAnswers = faults;
    httpServer->setReply(QStringLiteral("/update-manifest.xml"), manifest);
    httpServer->setReply(QStringLiteral("/mp"), mp);
    ConfigurationManager::instance()->setManifestUrl(httpServer->url(QStringLiteral("/update-manifest.xml")));

    // Each retry is logged, with its number and pause.
    for (int retry = 1; retry < requests; ++retry) {
        QTest::ignoreMessage(QtDebugMsg,
            QRegularExpression(QStringLiteral("^(DownloadAgent|UpdateManager): Retry %1 of 3 in %2 s")
                                   .arg(retry)
                                   .arg(TestEnvironment::retryPause * (1 << (retry - 1)) / 1000.0)));
    }
    QSignalSpy done(manager.get(), &UpdateManager::updateDiscoveryDone);
    QSignalSpy failure(manager.get(), &UpdateManager::failure);
    manager->checkForUpdates();
    QTRY_COMPARE(done.count() + failure.count(), 1);
    QVERIFY(!done.wait(100));
    QCOMPARE(done.count(), ok ? 1 : 0);
    QCOMPARE(httpServer->requestCount(path, method), requests);
    if (ok)
        QCOMPARE(manager->componentsFor(ManifestProduct::Base).value(0).size, qint64(77));
    else
        QCOMPARE(manager->failureReason(), UpdateManager::DownloadFailed);
}

void tst_UpdateManager::componentSchemes_data()
{
    QTest::addColumn<QString>("component");
    QTest::addColumn<QString>("manifest");
    QTest::addColumn<bool>("allowed");
    QTest::addColumn<int>("type");
    const int mcu = int(ComponentType::McuFirmware);
    QTest::newRow("http under http") << "http://h/a.bin"
                                     << "http://h/m.xml" << true << mcu;
    QTest::newRow("https under http") << "https://h/a.bin"
                                      << "http://h/m.xml" << true << mcu;
    QTest::newRow("https under https") << "https://h/a.bin"
                                       << "https://h/m.xml" << true << mcu;
    QTest::newRow("http under https") << "http://h/a.bin"
                                      << "https://h/m.xml" << false << mcu;
    QTest::newRow("ftp") << "ftp://h/a.bin"
                         << "http://h/m.xml" << false << mcu;
    QTest::newRow("relative") << "a.bin"
                              << "http://h/m.xml" << false << mcu;
    // The updater's own package is run by whoever downloads it: https whatever the catalogue came over.
    QTest::newRow("updater over http") << "http://h/setup.exe"
                                       << "http://h/m.xml" << false << int(ComponentType::WindowsApplication);
    QTest::newRow("mac updater over http") << "http://h/app.dmg"
                                           << "http://h/m.xml" << false << int(ComponentType::MacApplication);
    QTest::newRow("updater over http from this computer")
        << "http://127.0.0.1:8080/setup.exe"
        << "http://127.0.0.1:8080/m.xml" << true << int(ComponentType::WindowsApplication);
    QTest::newRow("updater over https") << "https://h/setup.exe"
                                        << "http://h/m.xml" << true << int(ComponentType::WindowsApplication);
}

void tst_UpdateManager::componentSchemes()
{
    QFETCH(QString, component);
    QFETCH(QString, manifest);
    QFETCH(bool, allowed);
    QFETCH(int, type);
    QCOMPARE(
        UpdateManager::isAllowedComponentUrl(QUrl(component), QUrl(manifest), ComponentType(type)), allowed);
}

// Left out, and said so; the device's components are still offered.
void tst_UpdateManager::updaterPackageOverHttp()
{
    httpServer->setFile(QStringLiteral("/mp"), pattern(10, 1));
    serveManifest(family(product("PELK", component("MP", base() + "/mp"))
        + product(
            "Pelk Updater", component("Win", QStringLiteral("http://updates.example/setup.exe"), "9.0.0"))));
    QTest::ignoreMessage(QtCriticalMsg,
        "UpdateManager: The Windows Application 9.0.0 package is not offered: it would come over http, not "
        "https, from http://updates.example/setup.exe");
    QSignalSpy done(manager.get(), &UpdateManager::updateDiscoveryDone);
    manager->checkForUpdates();
    QVERIFY(done.wait(5000));
    QCOMPARE(manager->componentsFor(ManifestProduct::Base).size(), 1);
    QVERIFY(manager->componentsFor(ManifestProduct::Updater).isEmpty());
}

void tst_UpdateManager::slowServersFreeTheManager_data()
{
    QTest::addColumn<QString>("path"); // the request served slowly
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<HttpTestServer::Reply>("slow");
    QTest::addColumn<int>("maximumDuration");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<int>("requests");

    // Bounds of 300 ms at 1 KiB/s stand for 30 s, a whole bound of 800 ms for 120 s.
    HttpTestServer::Reply trickle;
    trickle.chunkSize = 5;
    trickle.chunkDelay = 50; // 100 bytes per second, never a pause long enough for the time-out
    HttpTestServer::Reply silent;
    silent.silent = true;
    // Each second 40000 bytes: fast enough, but a manifest of 60000 bytes takes one and a half.
    HttpTestServer::Reply steady;
    steady.body = family("<!--" + QByteArray(60000, 'x') + "-->" + product("PELK", component("MP", "/mp")));
    steady.chunkSize = 2000;
    steady.chunkDelay = 50;

    const int attempts = 1 + DownloadAgent::maximumRetries;
    // %1: the test server as host:port.
    QTest::newRow("trickling manifest") << "/update-manifest.xml" << QByteArray("GET") << trickle << 10000
                                        << "The server %1 is too slow: " << attempts;
    QTest::newRow("stalled size request") << "/mp" << QByteArray("HEAD") << silent << 10000
                                          << "The server %1 is too slow: 0 bytes in 0.3 s" << attempts;
    QTest::newRow("manifest over its whole bound")
        << "/update-manifest.xml" << QByteArray("GET") << steady << 800
        << "The server %1 is too slow: the check for updates did not end within 0.8 s." << 1;
    // Each size request in time, but retried until the check as a whole is over its bound.
    HttpTestServer::Reply failing;
    failing.delay = 250;
    failing.faultStatus = 503;
    failing.faultyAnswers = 100;
    QTest::newRow("size requests over the check's whole bound")
        << "/mp" << QByteArray("HEAD") << failing << 800
        << "The server %1 is too slow: the check for updates did not end within 0.8 s." << -1;
}

void tst_UpdateManager::slowServersFreeTheManager()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, method);
    QFETCH(HttpTestServer::Reply, slow);
    QFETCH(int, maximumDuration);
    QFETCH(QString, failure);
    QFETCH(int, requests);

    const QByteArray manifest = family(product("PELK", component("MP", base() + "/mp")));
    serveManifest(manifest);
    httpServer->setFile(QStringLiteral("/mp"), pattern(33, 3));
    if (slow.body.isEmpty())
        slow.body = path == QLatin1String("/mp") ? pattern(33, 3) : manifest;
    else
        slow.body.replace("\"/mp\"", "\"" + base().toUtf8() + "/mp\"");
    httpServer->setReply(path, slow, method);

    manager->setSlowServerBounds(300, 1024, maximumDuration);
    QSignalSpy done(manager.get(), &UpdateManager::updateDiscoveryDone);
    QSignalSpy failed(manager.get(), &UpdateManager::failure);
    QElapsedTimer clock;
    clock.start();
    manager->checkForUpdates();
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 10000);
    QCOMPARE(done.count(), 0);
    QVERIFY2(manager->failureText().startsWith(
                 failure.arg(QStringLiteral("127.0.0.1:%1").arg(httpServer->port()))),
        qPrintable(manager->failureText()));
    if (requests > 0)
        QCOMPARE(httpServer->requestCount(path, method), requests);
    QVERIFY2(clock.elapsed() < 2000 * qAbs(requests), qPrintable(QString::number(clock.elapsed())));

    // The server is itself again: the next check is not refused as busy, and goes through.
    HttpTestServer::Reply normal;
    normal.body = path == QLatin1String("/mp") ? pattern(33, 3) : manifest;
    httpServer->setReply(path, normal, method);
    manager->checkForUpdates();
    QVERIFY(done.wait(5000));
    QCOMPARE(manager->componentsFor(ManifestProduct::Base).value(0).size, qint64(33));
}

void tst_UpdateManager::passwordNeverLogged_data()
{
    QTest::addColumn<QString>("componentUrl"); // %1: the server with the credentials
    QTest::addColumn<int>("headStatus");
    QTest::addColumn<bool>("ok");
    QTest::newRow("size requested") << "%1/mp" << 200 << true;
    QTest::newRow("size request retried and failed") << "%1/mp" << 503 << false;
    QTest::newRow("component url refused") << "ftp://publisher:hunter2@127.0.0.1/mp" << 200 << false;
    QTest::newRow("token in the query") << "%1/mp?publisher=hunter2" << 200 << false;
}

void tst_UpdateManager::passwordNeverLogged()
{
    QFETCH(QString, componentUrl);
    QFETCH(int, headStatus);
    QFETCH(bool, ok);

    QUrl server = httpServer->url(QString());
    server.setUserInfo(QStringLiteral("publisher:hunter2"));
    const QString withCredentials = server.toString();
    HttpTestServer::Reply head;
    head.status = headStatus;
    head.faultyAnswers = 99;
    httpServer->setReply(QStringLiteral("/mp"), head, "HEAD");
    httpServer->setFile(QStringLiteral("/update-manifest.xml"),
        family(product("PELK",
            component("MP",
                componentUrl.contains(QLatin1String("%1")) ? componentUrl.arg(withCredentials)
                                                           : componentUrl))));
    QUrl manifestUrl = httpServer->url(QStringLiteral("/update-manifest.xml"));
    manifestUrl.setUserInfo(QStringLiteral("publisher:hunter2"));
    ConfigurationManager::instance()->setManifestUrl(manifestUrl);

    QStringList logged;
    static QStringList* sink = nullptr;
    sink = &logged;
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& message) { sink->append(message); });
    QSignalSpy done(manager.get(), &UpdateManager::updateDiscoveryDone);
    QSignalSpy failed(manager.get(), &UpdateManager::failure);
    manager->checkForUpdates();
    QTRY_COMPARE(done.count() + failed.count(), 1);
    qInstallMessageHandler(previous);

    QCOMPARE(done.count(), ok ? 1 : 0);
    const QString all = logged.join(QLatin1Char('\n')) + QLatin1Char('\n') + manager->failureText();
    QVERIFY2(all.contains(QStringLiteral("/mp")), qPrintable(all));
    QVERIFY2(!all.contains(QStringLiteral("hunter2")) && !all.contains(QStringLiteral("publisher")),
        qPrintable(all));
}

PELK_TEST_MAIN(tst_UpdateManager, PelkPlus::ConsoleTest)

#include "tst_UpdateManager.moc"
