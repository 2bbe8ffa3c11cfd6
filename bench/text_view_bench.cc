// Times the window's text box on a large text: laying it out whole, and
// what one keystroke, one Backspace and their undo cost once it is shown.
// The peer, measured in the same run, is copying the text and its row
// table once: what every edit cost when edits made a new text.
//
//   QT_QPA_PLATFORM=offscreen kelvra-text-view-bench [MiB] [line-length]
//
// A line length of 0 makes the text one line.
#include <QApplication>
#include <QKeyEvent>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "ui/text_view.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The median time of `f`, with `after` run untimed after each call.
template <typename F, typename G>
double Median(int runs, F&& f, G&& after) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    f(i);
    times.push_back(Ms(Clock::now() - start));
    after();
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

void Key(QWidget* view, Qt::Key key, const QString& text = QString(),
         Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
  QApplication::sendEvent(view, &press);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const long long mib = argc > 1 ? std::stoll(argv[1]) : 50;
  const int line = argc > 2 ? std::stoi(argv[2]) : 80;
  const qsizetype size = static_cast<qsizetype>(mib) << 20;

  QString text(size, u'x');
  for (qsizetype i = 0; i < size; i += 6) text[i] = u' ';
  if (line > 0)
    for (qsizetype i = line; i < size; i += line + 1) text[i] = u'\n';

  kelvra::ui::TextView view;
  view.resize(400, 300);
  view.show();
  QApplication::processEvents();

  auto start = Clock::now();
  view.setPlainText(text);
  const double load = Ms(Clock::now() - start);
  text = QString();  // the view holds the only copy, as after a drop
  std::printf("text %lld MiB (%lld UTF-16 units), lines %s, rows %d\n", mib,
              static_cast<long long>(size), line > 0 ? std::to_string(line).c_str() : "one",
              view.rowCount());
  std::printf("setPlainText (whole layout)     %9.2f ms\n", load);

  // Keys in the middle of the text, each undone before the next.
  view.setSelection(size / 2, size / 2);
  std::vector<double> undo_times;
  const auto timed_undo = [&] {
    const auto at = Clock::now();
    Key(&view, Qt::Key_Z, QString(), Qt::ControlModifier);
    undo_times.push_back(Ms(Clock::now() - at));
  };
  const double key = Median(
      21, [&](int) { Key(&view, Qt::Key_A, QStringLiteral("a")); }, timed_undo);
  const double backspace = Median(
      21, [&](int) { Key(&view, Qt::Key_Backspace); }, timed_undo);
  std::sort(undo_times.begin(), undo_times.end());
  if (view.text().size() != size) std::abort();
  std::printf("key in the middle               %9.3f ms (median of 21)\n", key);
  std::printf("Backspace in the middle         %9.3f ms\n", backspace);
  std::printf("Ctrl+Z of either                %9.3f ms\n", undo_times[undo_times.size() / 2]);

  // The peer: one copy of the text and of the row table.
  const auto laid = kelvra::ui::TextView::Lay(view.text(), *view.Widths(), view.WrapWidth());
  const double copy = Median(
      5,
      [&](int) {
        QString copied(laid->text.constData(), laid->text.size());
        std::vector<qsizetype> rows = laid->rows;
        if (copied.size() != laid->text.size() || rows.empty()) std::abort();
      },
      [] {});
  std::printf("peer: copy of text and rows     %9.3f ms\n", copy);
  std::printf("key / peer                      %9.3f\n", key / copy);
  return 0;
}
