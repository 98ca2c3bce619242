#include "shell/window/frm_status.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTextDocument>
#include <algorithm>

#include "shell/status_window.h"

namespace tw::window {

namespace {

// Twips of what the window adds below the label part: the table's counts, the progress bar, the
// button, and the margins.
constexpr int kMargin = 360;
constexpr int kProgressTop = 1395, kProgressHeight = 285;
constexpr int kBarTop = 1740, kBarHeight = 240;
constexpr int kButtonWidth = 1215, kButtonHeight = 375;
constexpr int kButtonTop = 2115;
constexpr int kHeight = kButtonTop + kButtonHeight + 255;
// At the end: the gap between the summary and the button above and below it.
constexpr int kGap = 120;

int gWindowsMade = 0;

QString Text(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

frmStatus::frmStatus(QWidget* owner)
    : QDialog(owner),
      number_(++gWindowsMade),
      resolution_(Resolution::Of(QGuiApplication::primaryScreen())),
      label1_(new QLabel(this)),
      progress_(new QLabel(this)),
      bar_(new QProgressBar(this)),
      cmdStop_(new QPushButton(QStringLiteral("Stop"), this)),
      summary_(new QPlainTextEdit(this)) {
  // No title text, and no close button: while the run goes on, the Stop button is the way to end it;
  // at the end, Close. (The title is one space: an empty one the window system would replace with the
  // program's name.)
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::MSWindowsFixedSizeDialogHint);
  setWindowTitle(QStringLiteral(" "));
  setFixedSize(resolution_.Size(kWidth, kHeight));

  // The texts come from the migrations and the databases: shown as they are, never as markup.
  label1_->setObjectName(QStringLiteral("Label1"));
  label1_->setTextFormat(Qt::PlainText);
  label1_->setWordWrap(true);
  label1_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label1_->setGeometry(resolution_.Rect(kLabel1Left, kLabel1Top, kLabel1Width, kLabel1Height));

  const int innerWidth = kWidth - 2 * kMargin;
  progress_->setObjectName(QStringLiteral("lblProgress"));
  progress_->setTextFormat(Qt::PlainText);
  progress_->setGeometry(resolution_.Rect(kMargin, kProgressTop, innerWidth, kProgressHeight));
  bar_->setObjectName(QStringLiteral("barProgress"));
  bar_->setGeometry(resolution_.Rect(kMargin, kBarTop, innerWidth, kBarHeight));
  bar_->setTextVisible(false);
  bar_->hide();

  cmdStop_->setObjectName(QStringLiteral("cmdStop"));
  cmdStop_->setToolTip(
      QStringLiteral("Stop the run at the next row: what was copied stays, and running the "
                     "migration again completes it."));
  cmdStop_->setGeometry(
      resolution_.Rect(kWidth - kMargin - kButtonWidth, kButtonTop, kButtonWidth, kButtonHeight));
  QObject::connect(cmdStop_, &QPushButton::clicked, this, [this] { StopClicked(); });

  summary_->setObjectName(QStringLiteral("txtSummary"));
  summary_->setReadOnly(true);
  summary_->setLineWrapMode(QPlainTextEdit::NoWrap);
  summary_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  summary_->hide();
}

frmStatus::~frmStatus() {
  if (isVisible()) Unload();
}

int frmStatus::Made() {
  return gWindowsMade;
}

void frmStatus::Show() {
  move(CentredOn(QGuiApplication::primaryScreen(), size()));
  show();
  Centre();
  raise();
  PaintNow();
}

void frmStatus::Centre() {
  // The frame, once the window has one, is what sits in the middle.
  const QSize frame = frameGeometry().size();
  move(CentredOn(QGuiApplication::primaryScreen(), frame.isValid() ? frame : size()));
}

void frmStatus::SetStatusMsg(std::string_view message) {
  label1_->setText(Text(message));
  PaintNow();
}

void frmStatus::PaintNow() {
  sincePaint_.start();
  if (isVisible()) repaint();
  QCoreApplication::processEvents();
}

void frmStatus::StopClicked() {
  if (ended_) {
    closed_ = true;
    accept();
    return;
  }
  if (stopAsked_) return;
  stopAsked_ = true;
  run::RequestStop();
  cmdStop_->setEnabled(false);
  cmdStop_->setText(QStringLiteral("Stopping"));
  progress_->setText(QStringLiteral("Stopping at the next row..."));
  PaintNow();
}

void frmStatus::ShowProgress(const run::TableReport& table) {
  const run::TableCounts& c = table.counts;
  if (!stopAsked_) progress_->setText(Text(StatusWindow::ProgressText(table)));
  if (c.toDo > 0) {
    // The bar counts in thousandths, whatever the size of the table.
    bar_->setRange(0, 1000);
    bar_->setValue(static_cast<int>(std::min<std::int64_t>(c.read, c.toDo) * 1000 / c.toDo));
  } else if (c.toDo == 0) {
    bar_->setRange(0, 1);
    bar_->setValue(1);
  } else {
    bar_->setRange(0, 0);  // not known: the bar only shows that rows come
  }
  bar_->show();
}

void frmStatus::TableStarted(const run::TableReport& table) {
  ShowProgress(table);
  PaintNow();
}

void frmStatus::RowsDone(const run::TableReport& table) {
  if (sincePaint_.isValid() && sincePaint_.elapsed() < kRepaint.count()) return;
  ShowProgress(table);
  PaintNow();
}

void frmStatus::TableEnded(const run::TableReport& table) {
  ShowProgress(table);
  if (!stopAsked_ && table.interrupted) {
    progress_->setText(Text(StatusWindow::ProgressText(table) + " (interrupted)"));
  }
  PaintNow();
}

void frmStatus::ShowRunEnd(const std::vector<std::string>& lines) {
  ended_ = true;
  label1_->setText(lines.empty() ? QString() : Text(lines.front()));
  progress_->hide();
  bar_->hide();

  QString details;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (i > 1) details += QLatin1Char('\n');
    details += Text(lines[i]);
  }
  summary_->setPlainText(details);

  // The window grows to show the summary's lines whole, as far as the screen allows; the summary
  // follows the closing line.
  const QFontMetrics metrics(summary_->font());
  int textWidth = 0;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    textWidth = std::max(textWidth, metrics.horizontalAdvance(Text(lines[i])));
  }
  const QScreen* screen = QGuiApplication::primaryScreen();
  const QRect area = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
  const int margin = resolution_.X(kMargin);
  const int frame = 2 * summary_->frameWidth() + 2 * static_cast<int>(summary_->document()->documentMargin());
  const int narrowest = resolution_.X(kWidth) - 2 * margin;
  const int widest = std::max(narrowest, area.width() - 6 * margin);
  // Room for the text with a character and a line to spare (the editor's own spacing), and for a
  // scroll bar where the screen is too small for it.
  const int wanted = textWidth + frame + 2 * metrics.averageCharWidth();
  const int boxWidth = std::clamp(wanted, narrowest, widest);
  const int scrollBar = summary_->horizontalScrollBar()->sizeHint().height();
  const int lineCount = std::max<int>(1, static_cast<int>(lines.size()) - 1);
  const int boxHeight =
      std::min((lineCount + 1) * metrics.lineSpacing() + frame + (wanted > boxWidth ? scrollBar : 0),
               std::max(metrics.lineSpacing() * 4, area.height() / 2));
  const int width = boxWidth + 2 * margin;
  const int labelTop = resolution_.Y(kLabel1Top);
  const int labelHeight =
      std::max(label1_->heightForWidth(width - 2 * margin), label1_->fontMetrics().lineSpacing());
  label1_->setGeometry(margin, labelTop, width - 2 * margin, labelHeight);
  const int top = labelTop + labelHeight + resolution_.Y(2 * kGap);
  summary_->setGeometry(margin, top, boxWidth, boxHeight);
  summary_->setVisible(lines.size() > 1);
  const int buttonTop = (lines.size() > 1 ? top + boxHeight : top) + resolution_.Y(2 * kGap);
  cmdStop_->setGeometry(width - margin - resolution_.X(kButtonWidth), buttonTop, resolution_.X(kButtonWidth),
                        resolution_.Y(kButtonHeight));
  cmdStop_->setText(QStringLiteral("Close"));
  cmdStop_->setToolTip(QString());
  cmdStop_->setEnabled(true);
  cmdStop_->setDefault(true);
  setFixedSize(width, buttonTop + resolution_.Y(kButtonHeight) + resolution_.Y(2 * kGap));
  Centre();
  cmdStop_->setFocus();
  PaintNow();
}

void frmStatus::WaitForClose() {
  if (!isVisible() || closed_) return;
  QEventLoop loop;
  const QMetaObject::Connection done = QObject::connect(this, &QDialog::finished, &loop, &QEventLoop::quit);
  loop.exec();
  QObject::disconnect(done);
}

void frmStatus::Unload() {
  closed_ = true;
  hide();
  QCoreApplication::processEvents();
}

void frmStatus::closeEvent(QCloseEvent* event) {
  if (!ended_) {
    event->ignore();  // while the run goes on, only Stop ends it
    return;
  }
  closed_ = true;
  QDialog::closeEvent(event);
}

void frmStatus::reject() {
  if (!ended_) return;  // Escape does not end a run
  closed_ = true;
  QDialog::reject();
}

}  // namespace tw::window
