#include "gui/notifier.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QLabel>
#include <QTest>
#include <QVariantMap>
#include <filesystem>
#include <memory>
#include <vector>

#include "common/appfixture.h"
#include "common/privatebus.h"
#include "common/secretservice.h"
#include "gui/qtloop.h"
#include "gui/qtview.h"

namespace quorvin {
namespace {

using testing::privatebus;
using testing::tempdir;

// The desktop's notification service as far as balloons need it: it says what it reads
// and records every notification; a silent one takes the calls and never answers.
class fakenotifications : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  struct notice {
    QString app;
    uint replaces;
    QString icon;
    QString summary;
    QString body;
    QVariantMap hints;
    int expire;
  };
  std::vector<notice> notices;
  QStringList capabilities{QStringLiteral("body")};
  bool silent = false;
  int asked = 0;

 public Q_SLOTS:
  QStringList GetCapabilities() {
    ++asked;
    if (silent) setDelayedReply(true);
    return capabilities;
  }
  uint Notify(const QString& app, uint replaces, const QString& icon, const QString& summary,
              const QString& body, const QStringList&, const QVariantMap& hints, int expire) {
    if (silent) setDelayedReply(true);
    notices.push_back({app, replaces, icon, summary, body, hints, expire});
    return 40 + static_cast<uint>(notices.size());
  }
};

class notifiertest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::installed("dbus-daemon")) GTEST_SKIP() << "dbus-daemon is not installed";
    bus = std::make_unique<privatebus>(dir.path().string());
    ASSERT_FALSE(bus->address().empty()) << "dbus-daemon did not start";
    ++serial;
  }
  void TearDown() override {
    for (const auto& name : names) QDBusConnection::disconnectFromBus(name);
  }
  // A connection of its own to the test's bus.
  QDBusConnection connect(const char* role) {
    const QString name =
        QStringLiteral("%1-%2-%3").arg(QLatin1String(role)).arg(serial).arg(names.size());
    names.push_back(name);
    return QDBusConnection::connectToBus(QString::fromStdString(bus->address()), name);
  }
  // The service on a connection of its own, as the desktop's runs in a process of its own.
  void serve() {
    serving = std::make_unique<QDBusConnection>(connect("service"));
    ASSERT_TRUE(serving->isConnected());
    ASSERT_TRUE(serving->registerObject(QStringLiteral("/org/freedesktop/Notifications"),
                                        &service, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(serving->registerService(QStringLiteral("org.freedesktop.Notifications")));
  }
  // The text of the visible note, empty when none shows.
  static QString note() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->objectName() == "balloonnote" && w->isVisible()) {
        return qobject_cast<QLabel*>(w)->text();
      }
    }
    return {};
  }

  static inline int serial = 0;
  tempdir dir;
  std::unique_ptr<privatebus> bus;
  fakenotifications service;
  std::unique_ptr<QDBusConnection> serving;
  std::vector<QString> names;
};

TEST_F(notifiertest, aballoongoestothedesktopsserviceasthemarkupitreadsneeds) {
  struct caseof {
    QStringList capabilities;
    QString body;
  };
  const std::string text = "a<b> & c\nUserName:x";
  const caseof table[] = {
      {{"body"}, QStringLiteral("a<b> & c\nUserName:x")},
      {{"body", "body-markup"}, QStringLiteral("a&lt;b&gt; &amp; c\nUserName:x")},
  };
  ASSERT_NO_FATAL_FAILURE(serve());
  for (const auto& c : table) {
    service.capabilities = c.capabilities;
    service.notices.clear();
    notifier n(connect("client"), [] { return nullptr; });
    n.show("断开提示 <x>", text, msgicon::warning, 10000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.notices.size() == 1; }, 10000))
        << c.capabilities.join(',').toStdString();
    const auto& got = service.notices[0];
    EXPECT_EQ(got.body, c.body);
    EXPECT_EQ(got.summary, QStringLiteral("断开提示 <x>"));  // the summary is never markup
    EXPECT_EQ(got.expire, 10000);
    EXPECT_EQ(got.icon, QStringLiteral("dialog-warning"));
    EXPECT_EQ(got.replaces, 0u);
    // The next takes the place of the one shown, as a tray's balloon does.
    n.show("更新提示", "b", msgicon::information, 10000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.notices.size() == 2; }, 10000));
    EXPECT_EQ(service.notices[1].replaces, 41u);
    EXPECT_EQ(service.notices[1].icon, QStringLiteral("dialog-information"));
    EXPECT_TRUE(note().isEmpty()) << note().toStdString();
  }
}

TEST_F(notifiertest, withoutaservicethatanswersthenoteshowsandstaysfortherun) {
  struct caseof {
    const char* what;
    bool serving;
    bool silent;
    bool nobus;
  };
  const caseof table[] = {
      {"no bus", false, false, true},
      {"a bus without the service", false, false, false},
      {"a service that never answers", true, true, false},
  };
  ASSERT_NO_FATAL_FAILURE(serve());
  const QString name = QStringLiteral("org.freedesktop.Notifications");
  for (const auto& c : table) {
    service.silent = c.silent;
    service.asked = 0;
    if (c.serving) {
      ASSERT_TRUE(serving->registerService(name)) << c.what;
    } else {
      serving->unregisterService(name);
    }
    QDBusConnection client =
        c.nobus ? QDBusConnection::connectToBus(QStringLiteral("unix:path=/dev/null/no-bus"),
                                                QStringLiteral("nobus-%1").arg(serial))
                : connect("client");
    notifier n(client, [] { return nullptr; }, std::chrono::milliseconds(800));
    n.show("断开提示", "已经断开连接 & <more>", msgicon::information, 10000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !note().isEmpty(); }, 10000)) << c.what;
    EXPECT_TRUE(note().contains(QStringLiteral("已经断开连接 &amp; &lt;more&gt;"))) << c.what;
    const int asked = service.asked;
    EXPECT_EQ(asked, c.silent ? 1 : 0) << c.what;
    // The run's later balloons go straight to the note.
    n.show("过期提醒", "second", msgicon::information, 10000);
    EXPECT_TRUE(note().contains(QStringLiteral("second"))) << c.what;
    QTest::qWait(50);
    EXPECT_EQ(service.asked, asked) << c.what;
    EXPECT_TRUE(service.notices.empty()) << c.what;
  }
}

TEST_F(notifiertest, theviewsballoonwithoutatraygoestotheservice) {
  ASSERT_NO_FATAL_FAILURE(serve());
  qtloop loop;
  qtview v(loop, httpclient(codepage("GBK")));
  ASSERT_FALSE(v.hastray());
  v.setnotificationbus(connect("view"));
  v.balloon("断开提示", "已经断开连接", msgicon::information, 10000);
  ASSERT_TRUE(QTest::qWaitFor([&] { return service.notices.size() == 1; }, 10000));
  EXPECT_EQ(service.notices[0].summary, QStringLiteral("断开提示"));
  EXPECT_EQ(service.notices[0].body, QStringLiteral("已经断开连接"));
  EXPECT_EQ(v.lastballoon().second, "已经断开连接");
  EXPECT_TRUE(note().isEmpty());
}

}  // namespace
}  // namespace quorvin

#include "notifier_test.moc"
