// Start with a session shared on a server: refused with an error box while
// the server is out of reach, as the command line refuses it, so that no run
// keeps numbers other machines keep too.
#include <QPushButton>
#include <QTest>

#include "session/pg_session_store.h"
#include "session/session_recorder.h"
#include "support/postgres_server.h"
#include "window_rig.h"

using namespace zorvek;
using namespace zorvek::test;

class SharedSessionStartTest : public QObject {
  Q_OBJECT

 private slots:
  void startIsRefusedWhileTheServerIsOutOfReach() {
    PostgresServer server;
    QVERIFY2(server.running(), server.error().c_str());
    QVERIFY(server.createDatabase("window"));
    AppSettings settings = WindowRig::defaultSettings();
    settings.session.url = server.url("window");
    std::string error;
    PgSessionStore* store = PgSessionStore::open(settings.session.url, {}, &error).release();  // lives as long as the window
    QVERIFY2(store, error.c_str());
    WindowRig& rig = WindowRig::make(scratchPath(QStringLiteral("shared_start_zvgjz.txt")), settings);
    auto* recorder = new SessionRecorder(*store);
    recorder->attach(rig.controller, rig.rows);
    rig.window.setSessionStore(store, recorder);
    QVERIFY(server.stop());

    rig.find<QPushButton>("开始按钮")->click();
    QCOMPARE(rig.desktop.messages.size(), std::size_t{1});
    QVERIFY(rig.desktop.messages[0].text.contains(QStringLiteral("无法连接")));
    QCOMPARE(rig.desktop.messages[0].style, kStyleError);
    QCOMPARE(rig.controller.state(), RunState::Idle);

    // A store that could not be opened when the window opened refuses as well.
    rig.window.setSessionStore(nullptr, nullptr);
    rig.find<QPushButton>("开始按钮")->click();
    QCOMPARE(rig.desktop.messages.size(), std::size_t{2});
    QCOMPARE(rig.controller.state(), RunState::Idle);
  }
};

QTEST_MAIN(SharedSessionStartTest)
#include "shared_session_start_test.moc"
