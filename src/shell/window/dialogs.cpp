/*
 * Puts up two modal dialogs, an operator notice and a password prompt, each built on the stack and
 * run with exec(). That call spins a nested event loop, so the caller waits for the answer while
 * timers and repaints still run. Neither keeps state between calls.
 */
#include "shell/window/dialogs.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "shell/bas_main.h"

namespace tw::window {

void MessageBoxNotice::ShowMessage(std::string_view text) {
  // A string_view need not end in a null, so the size goes along with the pointer. With no active
  // window the parent is null and the box stands alone.
  QMessageBox box(QMessageBox::NoIcon, QString::fromUtf8(basMain::kApplicationTitle),
                  QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), QMessageBox::Ok,
                  QApplication::activeWindow());
  box.setObjectName(QStringLiteral("OperatorNotice"));
  box.setTextFormat(Qt::PlainText);
  box.setWindowModality(Qt::ApplicationModal);
  box.button(QMessageBox::Ok)->setIcon(QIcon());  // a plain OK, as in a native message box
  box.exec();
}

std::optional<std::string> AskPassword(const std::string& userName) {
  QDialog dialog;
  dialog.setObjectName(QStringLiteral("PasswordDialog"));
  dialog.setWindowTitle(QString::fromUtf8(basMain::kApplicationTitle));
  dialog.setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);

  // Children of a dialog on the stack: its destructor deletes them on every return path.
  auto* label = new QLabel(&dialog);
  // Set before the text, so a user name such as "<b>x</b>" appears literally.
  label->setTextFormat(Qt::PlainText);
  label->setText(
      QStringLiteral("Password for %1 on the Kelvra server:").arg(QString::fromStdString(userName)));
  auto* edit = new QLineEdit(&dialog);
  edit->setObjectName(QStringLiteral("txtPassword"));
  edit->setEchoMode(QLineEdit::Password);
  // No completion, no prediction, nothing kept by an input method.
  edit->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                            Qt::ImhNoAutoUppercase);
  edit->setMinimumWidth(edit->fontMetrics().averageCharWidth() * 36);
  label->setBuddy(edit);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  for (QAbstractButton* button : buttons->buttons()) button->setIcon(QIcon());
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);

  auto* layout = new QVBoxLayout(&dialog);
  layout->addWidget(label);
  layout->addWidget(edit);
  layout->addSpacing(6);
  layout->addWidget(buttons);
  // Ties the dialog to its layout's size hint, which follows the edit's minimum width.
  layout->setSizeConstraint(QLayout::SetFixedSize);

  edit->setFocus();
  // Escape and the close button also end here; OK on an empty field gives an empty string, not
  // nullopt.
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  std::string password = edit->text().toStdString();
  edit->clear();
  return password;
}

}  // namespace tw::window
