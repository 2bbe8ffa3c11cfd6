/*
 * Fetches a page over plain HTTP from a given host and shows its first visible line of text in a
 * label, shortened to fit. Navigate checks the host and starts the request, ReadSome collects the
 * body up to a limit, and Finish decodes it and passes it through PageLine to ShowLine. Success,
 * failure and timeout all end in Complete, where pending_ keeps a load from announcing its end
 * twice.
 */
#include "ui/web_strip.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrl>

namespace kelvra::ui {

WebStrip::WebStrip(const CodePage& fallback, QWidget* parent)
    : QWidget(parent), fallback_(fallback), label_(new QLabel(this)) {
  label_->setObjectName(QStringLiteral("WebBrowser1Text"));
  // Page text is shown literally; with automatic format detection, decoded entities could turn
  // back into markup.
  label_->setTextFormat(Qt::PlainText);
  label_->setTextInteractionFlags(Qt::NoTextInteraction);
  label_->setOpenExternalLinks(false);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(2, 0, 2, 0);
  layout->addWidget(label_);
  timeout_.setSingleShot(true);
  connect(&timeout_, &QTimer::timeout, this, [this] {
    // Aborting makes the reply finish, which normally runs Finish and Complete already. The call
    // below ends the load if that did not happen.
    if (reply_) reply_->abort();
    Complete();
  });
}

// The host is inserted as it stands, with its port if it has one, so it must have passed
// IsHostWithPort.
QString WebStrip::AddressFor(const QString& host) {
  return QStringLiteral("http://") + host + QStringLiteral("/soft/txt/");
}

// Accepts a dotted name or a bracketed address, with an optional port. Slashes, "@", "?" and "#"
// do not match, so the host cannot change other parts of the address built from it. The pattern
// only limits the port to five digits; the range check then refuses 0 and 70000.
bool WebStrip::IsHostWithPort(const QString& host) {
  static const QRegularExpression pattern(
      QStringLiteral("\\A(?:(?:[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?)"
                     "(?:\\.[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*\\.?"
                     "|\\[[0-9A-Fa-f:.]+\\])"
                     "(?::([0-9]{1,5}))?\\z"));
  if (host.size() > 260) return false;
  const QRegularExpressionMatch match = pattern.match(host);
  if (!match.hasMatch()) return false;
  const QString port = match.captured(1);
  if (port.isEmpty()) return true;
  const int number = port.toInt();
  return number >= 1 && number <= 65535;
}

void WebStrip::Navigate(const QString& host) {
  if (reply_) {
    // Disconnecting comes first because abort makes the reply finish, and Finish would then end
    // the new load on behalf of the old one.
    reply_->disconnect(this);
    reply_->abort();
    reply_->deleteLater();
  }
  body_.clear();
  pending_ = true;
  const QString name = host.trimmed();
  address_ = IsHostWithPort(name) ? AddressFor(name) : QString();
  // The pattern takes any mix of hex digits, colons and dots in brackets, so the URL parser still
  // has to refuse those that are no address.
  const QUrl url(address_, QUrl::StrictMode);
  if (address_.isEmpty() || !url.isValid() || url.host().isEmpty()) {
    // Deferred to the event loop, so the signal comes after Navigate has returned, as it does for
    // a real load.
    QTimer::singleShot(0, this, &WebStrip::Complete);
    return;
  }
  if (network_ == nullptr) network_ = new QNetworkAccessManager(this);
  QNetworkRequest request(url);
  // Under this policy a redirect waits until redirectAllowed is emitted, which gives the handler
  // below its say on each target.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::UserVerifiedRedirectPolicy);
  request.setMaximumRedirectsAllowed(5);
  request.setTransferTimeout(kTimeoutMs);
  reply_ = network_->get(request);
  // Only plain HTTP is ever followed; any other scheme ends the load.
  connect(reply_, &QNetworkReply::redirected, this, [this](const QUrl& target) {
    if (target.scheme() == QLatin1String("http")) {
      emit reply_->redirectAllowed();
    } else {
      reply_->abort();
    }
  });
  connect(reply_, &QNetworkReply::readyRead, this, &WebStrip::ReadSome);
  connect(reply_, &QNetworkReply::finished, this, &WebStrip::Finish);
  // The transfer timeout above ends a transfer that stalls; this timer limits the whole load,
  // however steadily bytes trickle in.
  timeout_.start(kTimeoutMs);
}

void WebStrip::ReadSome() {
  if (!reply_ || !reply_->isOpen()) return;
  // Reads no more than the room left, so body_ stays within the limit.
  body_ += reply_->read(kMaxBodyBytes - body_.size());
  if (body_.size() >= kMaxBodyBytes) reply_->abort();
}

void WebStrip::Finish() {
  if (!reply_) return;
  QNetworkReply* reply = reply_;
  // Picks up bytes that no readyRead has delivered yet.
  ReadSome();
  // A cancelled reply counts as loaded only when the body is full, since ReadSome itself aborts
  // then. A refused redirect or a timeout with a shorter body fails, and the label keeps its line.
  const bool loaded =
      reply->error() == QNetworkReply::NoError ||
      (body_.size() >= kMaxBodyBytes && reply->error() == QNetworkReply::OperationCanceledError);
  // Cleared before DocumentComplete is emitted, so a slot that calls Navigate does not find the
  // finished reply.
  reply_ = nullptr;
  reply->deleteLater();
  if (loaded) {
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8.decode(body_);
    // The decoder knows of errors only after the conversion above. One invalid sequence sends the
    // whole body through the fallback code page, so the two encodings are never mixed.
    if (utf8.hasError()) {
      const std::u16string units = fallback_.ToUtf16(
          std::string_view(body_.constData(), static_cast<std::size_t>(body_.size())));
      text = QString::fromUtf16(units.data(), static_cast<qsizetype>(units.size()));
    }
    ShowLine(PageLine(text));
  }
  Complete();
}

void WebStrip::Complete() {
  timeout_.stop();
  if (!pending_) return;
  // Cleared before the signal, so a slot may start the next load at once.
  pending_ = false;
  emit DocumentComplete();
}

QString WebStrip::PageLine(const QString& body) {
  QString text = body;
  static const QRegularExpression hidden(
      QStringLiteral("<(script|style|head)\\b.*?</\\1\\s*>"),
      QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
  static const QRegularExpression comment(QStringLiteral("<!--.*?-->"),
                                          QRegularExpression::DotMatchesEverythingOption);
  static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
  // Scripts, styles and the head go with their contents, which stripping tags alone would leave as
  // text. Comments go before tags because they may contain ">".
  text.remove(hidden);
  text.remove(comment);
  // Each tag becomes a line break, so "<b>Version</b> 2" yields "Version" as its first line.
  text.replace(tag, QStringLiteral("\n"));
  text.replace(QStringLiteral("&nbsp;"), QStringLiteral(" "));
  text.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
  text.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
  text.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
  // Entities are decoded after the tags are gone, so a decoded "<" is not taken for one. The
  // ampersand comes last, or "&amp;lt;" would end as "<" instead of "&lt;".
  text.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
  // Line and paragraph separators break lines; every other control or
  // format character goes, as does half a surrogate pair.
  QString visible;
  visible.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
      const char32_t code = QChar::surrogateToUcs4(c, text[i + 1]);
      if (QChar::category(code) != QChar::Other_Format) {
        visible += c;
        visible += text[i + 1];
      }
      // Skips the low half, which was handled together with the high one.
      ++i;
      continue;
    }
    const ushort u = c.unicode();
    if (u == '\r' || u == '\n' || u == 0x2028 || u == 0x2029) {
      visible += QLatin1Char('\n');
    } else if (u == '\t') {
      // A tab is a control character, and dropping it would join the words on either side.
      visible += QLatin1Char(' ');
    } else if (c.category() != QChar::Other_Control && c.category() != QChar::Other_Format &&
               c.category() != QChar::Other_Surrogate) {
      visible += c;
    }
  }
  const QStringList lines = visible.split(QLatin1Char('\n'));
  for (const QString& line : lines) {
    const QString simple = line.simplified();
    if (!simple.isEmpty()) return simple;
  }
  return QString();
}

void WebStrip::ShowLine(const QString& line) {
  // The full line is kept so that resizeEvent can shorten it afresh, and a wider strip shows more
  // of it again.
  shown_ = line;
  label_->setText(
      label_->fontMetrics().elidedText(shown_, Qt::ElideRight, qMax(0, label_->width())));
}

void WebStrip::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  ShowLine(shown_);
}

}  // namespace kelvra::ui
