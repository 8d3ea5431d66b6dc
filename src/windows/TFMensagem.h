#pragma once

#include <QDialog>

class QPlainTextEdit;
class QPushButton;

namespace windows {

// Shows the whole text of one integration error.
class TFMensagem : public QDialog {
public:
    explicit TFMensagem(QWidget* parent = nullptr);

    QPlainTextEdit* Memo = nullptr;
    QPushButton* BitBtn1 = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
};

} // namespace windows
