// libcommuni (Qt 5) in the flood comparison: an IrcConnection registers with
// the flood server and counts every parsed message (messageReceived) until
// the end marker arrives, reading each message's parameters so the parse is
// not skipped. The clock runs from the first message (001) to the marker.
//
//   communi_flood PORT  ->  "seconds=<s> events=<n> touched=<n>"
#include <IrcConnection>
#include <IrcMessage>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc < 2) return 2;
  IrcConnection connection;
  connection.setHost("127.0.0.1");
  connection.setPort(std::atoi(argv[1]));
  connection.setUserName("me");
  connection.setNickName("me");
  connection.setRealName("libcommuni flood");

  unsigned long long events = 0, touched = 0;
  QElapsedTimer clock;
  double seconds = 0;
  bool done = false;
  QObject::connect(&connection, &IrcConnection::messageReceived, [&](IrcMessage* message) {
    if (events++ == 0) clock.start();
    for (const QString& p : message->parameters()) touched += static_cast<unsigned long long>(p.size());
    touched += static_cast<unsigned long long>(message->nick().size());
    if (message->type() == IrcMessage::Private &&
        static_cast<IrcPrivateMessage*>(message)->content() == QLatin1String("__END__")) {
      seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
      done = true;
      app.quit();
    }
  });
  QTimer::singleShot(120000, &app, &QCoreApplication::quit);
  connection.open();
  app.exec();
  connection.close();
  if (!done) {
    std::fprintf(stderr, "communi_flood: no end marker\n");
    return 1;
  }
  std::printf("seconds=%.6f events=%llu touched=%llu\n", seconds, events, touched);
  return 0;
}
