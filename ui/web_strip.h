// The strip at the bottom of the window that shows the publisher's page.
//
// The page is untrusted plain HTTP, so it is shown as one line of plain
// text and nothing else: no markup is rendered, no script runs, nothing
// further is fetched. The strip reports DocumentComplete once per
// navigation: when the page has loaded, when loading failed, when it took
// longer than kTimeoutMs, and at once (through the event loop) when there
// is no host to ask. The window is placed on that report, so it comes into
// view whatever the network does.
#ifndef KELVRA_UI_WEB_STRIP_H_
#define KELVRA_UI_WEB_STRIP_H_

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include "core/codepage.h"

class QLabel;
class QNetworkAccessManager;
class QNetworkReply;

namespace kelvra::ui {

class WebStrip : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kTimeoutMs = 4000;
  static constexpr qint64 kMaxBodyBytes = 64 * 1024;

  // `fallback` decodes a page that is not UTF-8 (the working code page).
  WebStrip(const CodePage& fallback, QWidget* parent);

  // The address of the strip's page on `host` ("name" or "name:port").
  static QString AddressFor(const QString& host);

  // True for a host name, an IPv4 address or a bracketed IPv6 address,
  // with an optional port (1-65535), and nothing else: no path, query,
  // user or password can ride along into the address.
  static bool IsHostWithPort(const QString& host);

  // Starts loading the page of `host`; an empty host, or one that is not
  // IsHostWithPort, requests nothing and completes at once. A navigation
  // still running is dropped without a report.
  void Navigate(const QString& host);

  QString Address() const { return address_; }
  // The line shown (before eliding).
  QString ShownText() const { return shown_; }

  // The line to show for a page body: its text without markup, script or
  // style, the first line that is not blank. Control and format characters
  // are dropped, bidirectional controls among them, so no text can be
  // made to read in another order than it is written.
  static QString PageLine(const QString& body);

 signals:
  void DocumentComplete();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void ReadSome();
  void Finish();
  void Complete();
  void ShowLine(const QString& line);

  const CodePage& fallback_;
  QLabel* label_;
  QNetworkAccessManager* network_ = nullptr;
  QPointer<QNetworkReply> reply_;
  QByteArray body_;
  QTimer timeout_;
  QString address_;
  QString shown_;
  bool pending_ = false;
};

}  // namespace kelvra::ui

#endif  // KELVRA_UI_WEB_STRIP_H_
