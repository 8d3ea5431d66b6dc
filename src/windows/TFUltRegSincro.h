/*
 * Declares the dialog for one branch's sync records. Callers set CodigoFilial before showing it
 * and can read the three loaded lists and the current next-records query through const accessors;
 * the widgets are public members.
 */
#pragma once

#include "app/RowList.h"
#include "db/Connection.h"
#include "ui/RowListModel.h"

#include <QDialog>

class QLabel;
class QPushButton;
class QTabWidget;
class QTableView;

namespace windows {

// The last received, last sent and next pending records of one branch, each
// queued record with its primary key spelled out.
class TFUltRegSincro : public QDialog {
public:
    explicit TFUltRegSincro(db::Connection& connection, QWidget* parent = nullptr);

    // Branch code passed as PCodEmpresa to every query; it is read on each show, not at
    // construction.
    QString CodigoFilial;

    void AbrirProximosRegistros();
    void btTodosClick();

    const app::RowList& cdsRegReceb() const { return receb_; }
    const app::RowList& cdsRegEnviado() const { return enviado_; }
    const app::RowList& cdsPrxReg() const { return prx_; }
    // Starts as the next-records query and becomes the all-records one once btTodosClick runs.
    const std::string& sqlPrxReg() const { return sqlPrxReg_; }

    QLabel* lblNomeEmpresa = nullptr;
    QTabWidget* abas = nullptr;
    QTableView* GridReceb = nullptr;
    QTableView* GridEnv = nullptr;
    QTableView* GridPrx = nullptr;
    QPushButton* btTodos = nullptr;
    QPushButton* btFechar = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FormShow();
    QTableView* makeGrid(app::RowList& list, ui::RowListModel*& model, int keyWidth);
    void reload(app::RowList& list, ui::RowListModel* model, db::Result result);

    db::Connection& connection_;
    std::string sqlPrxReg_;
    // Each list is read by the matching model below, which the constructor creates.
    app::RowList receb_, enviado_, prx_;
    ui::RowListModel* recebModel_ = nullptr;
    ui::RowListModel* enviadoModel_ = nullptr;
    ui::RowListModel* prxModel_ = nullptr;
};

} // namespace windows
