// The head office's view over a real Prometheus on loopback scraping
// painel-status over branch databases of the test's (support/Chain.h).
#include "fleet/Fleet.h"
#include "support/Chain.h"
#include "support/RawHttpServer.h"
#include "support/ScriptedDialogs.h"
#include "support/TestDatabase.h"
#include "ui/Grids.h"
#include "ui/RowListModel.h"
#include "ui/TableExport.h"
#include "windows/FleetWindow.h"
#include "windows/MachineHistoryWindow.h"

#include <QAbstractItemModelTester>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QtTest>

using testing_support::Chain;
using testing_support::Prometheus;
using testing_support::TempDir;

namespace {

// The grid's text at list order row `row`, column titled `title`.
QString cell(const windows::FleetWindow& w, int row, const QString& title) {
    // The column is looked up by its header title on every call, so a change in column order
    // leaves the comparisons below unaffected.
    const QAbstractItemModel* m = w.GridRede->model();
    for (int c = 0; c < m->columnCount(); ++c)
        if (m->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString() == title)
            return m->index(row, c).data(Qt::DisplayRole).toString();
    // A missing title yields this marker instead of failing here, so the failing comparison prints
    // which column was absent.
    return QStringLiteral("<no column %1>").arg(title);
}

// Every row as "Filial|Máquina|Estado|A enviar|Erros".
QStringList rows(const windows::FleetWindow& w) {
    QStringList out;
    // Counts the rows the grid's model shows now, so the group filter and the search narrow what
    // this returns, as the checks after cbGrupo show.
    for (int r = 0; r < w.GridRede->model()->rowCount(); ++r)
        out << QStringList{cell(w, r, "Filial"), cell(w, r, "Máquina"), cell(w, r, "Estado"),
                           cell(w, r, "A enviar"), cell(w, r, "Erros")}
                   .join('|');
    return out;
}

// Grouping by the "regiao" label is what makes that label a grid column and fills cbGrupo with its
// values.
fleet::FleetSettings settingsFor(const std::string& url) {
    fleet::FleetSettings s;
    s.prometheus.url = url;
    s.query.groupBy = "regiao";
    return s;
}

// One refresh, with the window's own timer kept out of the way.
bool refresh(windows::FleetWindow& w) {
    // A timer-driven refresh could otherwise emit refreshed first and be taken for the result of
    // this click.
    w.Timer->stop();
    // The spy exists before the click so an emission made during btAtualizarClick itself is not
    // missed.
    QSignalSpy done(&w, &windows::FleetWindow::refreshed);
    // False here means no refresh was started, as when one is already running (see
    // cancelStopsARefresh).
    if (!w.btAtualizarClick())
        return false;
    // A refresh that does not end within 30 s counts as a failure.
    if (!done.wait(30000))
        return false;
    // The signal's first argument tells whether the refresh succeeded, so a failed refresh also
    // returns false.
    return done.at(0).at(0).toBool();
}

} // namespace

class TestRede : public QObject {
    Q_OBJECT

private slots:
    void theChainFromPrometheus();
    void tlsAndBasicAuthentication();
    void historyFromKnownSamples();
    void cancelStopsARefresh();
};

void TestRede::theChainFromPrometheus() {
    testing_support::ScriptedDialogs dialogs;
    Chain chain;
    QVERIFY2(chain.scraped(), "Prometheus did not scrape the chain within 30 s");

    // The clock is passed in as a function; here it is real time, while historyFromKnownSamples
    // pins it to a fixed instant.
    windows::FleetWindow w(settingsFor(chain.prometheus->url()),
                           [] { return QDateTime::currentDateTime(); });
    // The tester checks the model's consistency through every refresh and filter change the test
    // makes below.
    QAbstractItemModelTester tester(w.GridRede->model());
    std::vector<fleet::FleetEvent> told;
    // Notifications are collected instead of shown, so their count and titles can be checked.
    w.notify = [&](const fleet::FleetEvent& e) { told.push_back(e); };
    QVERIFY(refresh(w));

    // Gravest first: out of contact, database down, errors, late, no data, ok.
    const QStringList expected = {
        "guaruja||sem contato||",          "sorocaba||banco fora||",
        "05 - Santos <b>|0001|erro|0|1",   "02 - Campinas|0002|atrasado|2|0",
        "06 - Guarujá|0001|sem_dados|0|0", "02 - Campinas|0001|ok|2|0",
    };
    // Endpoint-level rows carry no machine, so Máquina, A enviar and Erros are empty and the bars
    // sit side by side.
    QCOMPARE(rows(w), expected);
    // Age tooltips are plain text, as the grid's tooltip filter escapes them once.
    for (int c = 0; c < w.GridRede->model()->columnCount(); ++c)
        if (w.GridRede->model()->headerData(c, Qt::Horizontal).toString() == "Último envio") {
            // Row 5 is the "ok" Campinas machine, the one whose last send is "há 1 min".
            const QString tip = w.GridRede->model()->index(5, c).data(Qt::ToolTipRole).toString();
            QVERIFY2(!tip.isEmpty() && !tip.contains(u'<') && !tip.contains(u'&'), qPrintable(tip));
        }
    QCOMPARE(w.lblResumo->text(), QStringLiteral("4 bancos · 4 máquinas · 1 sem contato · 1 banco "
                                                 "fora · 1 com erros · 1 atrasada"));
    // The scrape error, and the database's own failure from painel_falha.
    QVERIFY2(cell(w, 0, "Observação").contains("connection refused"),
             qPrintable(cell(w, 0, "Observação")));
    QCOMPARE(cell(w, 1, "Observação"), QStringLiteral("banco_indisponivel"));
    QCOMPARE(cell(w, 2, "regiao"), QStringLiteral("litoral"));
    QCOMPARE(cell(w, 5, "Último envio"), QStringLiteral("há 1 min"));
    QVERIFY(cell(w, 5, "Coletado há").startsWith("há "));
    // Four changes at once make one notification.
    QCOMPARE(told.size(), std::size_t{1});
    QCOMPARE(told[0].title, std::string("4 mudanças na rede"));
    QVERIFY(told[0].critical);
    {
        // NOTIFICACOES=N: the same changes, told to nobody.
        fleet::FleetSettings quiet = settingsFor(chain.prometheus->url());
        // With notifications off, the same refresh must give the same grid and call notify not at
        // all.
        quiet.notifications = false;
        windows::FleetWindow silent(quiet, [] { return QDateTime::currentDateTime(); });
        std::vector<fleet::FleetEvent> heard;
        silent.notify = [&](const fleet::FleetEvent& e) { heard.push_back(e); };
        QVERIFY(refresh(silent));
        QCOMPARE(rows(silent), expected);
        QVERIFY(heard.empty());
    }

    // The grouping label's filter and the search narrow the grid.
    QCOMPARE(w.cbGrupo->count(), 3); // (todos), interior, litoral
    w.cbGrupo->setCurrentText("litoral");
    // Group and search filters stack: "litoral" leaves 3 of the 6 rows, and the search then
    // narrows those 3 to 2.
    QCOMPARE(w.GridRede->model()->rowCount(), 3);
    QVERIFY(w.lblResumo->text().endsWith(" · 3 linhas em litoral"));
    w.edtPesquisa->setText("guaruj");
    QCOMPARE(w.GridRede->model()->rowCount(), 2);
    w.edtPesquisa->clear();
    w.cbGrupo->setCurrentIndex(0);
    QCOMPARE(w.GridRede->model()->rowCount(), 6);

    // Copy as in the other grids: a title line and the selected rows.
    w.GridRede->selectRow(5);
    // Only row 5 is selected, so the copy holds the title line and that single row.
    const QString copied = ui::tsvOf(w.GridRede);
    QVERIFY2(copied.startsWith("regiao\tFilial\tMáquina\tEstado"), qPrintable(copied));
    QVERIFY2(copied.contains("02 - Campinas\t0001\tok"), qPrintable(copied));

    // The same grid without a window.
    const std::string tool =
        PAINEL_BUILD_DIR "/painel-rede --prometheus " + chain.prometheus->url();
    // The command-line program queries the same Prometheus and must list the same 6 rows in the
    // same gravest-first order as the window.
    auto run = testing_support::runProgram(tool + " --json");
    QCOMPARE(run.status, 0);
    const QJsonArray json = QJsonDocument::fromJson(QByteArray::fromStdString(run.out)).array();
    QCOMPARE(json.size(), 6);
    QCOMPARE(json[0]["tipo"].toString(), QStringLiteral("sem_contato"));
    QCOMPARE(json[0]["instancia"].toString(), QStringLiteral("guaruja"));
    QVERIFY(json[0]["falha"].toString().contains("connection refused"));
    QCOMPARE(json[1]["tipo"].toString(), QStringLiteral("banco_fora"));
    QCOMPARE(json[2]["filial_nome"].toString(), QStringLiteral("Santos <b>"));
    QCOMPARE(json[2]["erros_nao_conferidos"].toInt(), 1);
    QCOMPARE(json[5]["registros_a_enviar"].toInt(), 2);
    QCOMPARE(json[5]["estado"].toString(), QStringLiteral("ok"));
    // Row 4 is the sem_dados machine, which has never sent, so its last send is null, not zero.
    QVERIFY(json[4]["ultimo_envio"].isNull());
    run = testing_support::runProgram(tool + " --nagios");
    // Exit status follows the Nagios plugin convention: 2 is CRITICAL here, and 3 below is
    // UNKNOWN.
    QCOMPARE(run.status, 2);
    // rfind with start 0 only matches at position 0, so this is a prefix test on the first output
    // line.
    QVERIFY2(run.out.rfind("REDE CRITICAL - 1 sem contato, 1 banco fora, 1 com erros, 1 "
                           "atrasada (4 bancos, 4 máquinas) | bancos=4 maquinas=4",
                           0) == 0,
             run.out.c_str());

    // Enter on a machine opens its history from query_range.
    int shown = -1;
    QString title;
    // The hook receives the dialog instead of it being shown, and records how many samples it
    // charts and its title.
    w.showHistory = [&](QDialog& d) {
        shown = static_cast<windows::MachineHistoryWindow&>(d).samplesShown();
        title = d.windowTitle();
    };
    QSignalSpy history(&w, &windows::FleetWindow::historyDone);
    w.GridRede->setFocus();
    // Column 1 is Filial (the copy's title line begins "regiao\tFilial"), on the row of the ok
    // Campinas machine.
    w.GridRede->setCurrentIndex(w.GridRede->model()->index(5, 1));
    QTest::keyClick(w.GridRede, Qt::Key_Return);
    QVERIFY(history.wait(30000));
    QVERIFY(history.at(0).at(0).toBool());
    QCOMPARE(title, QStringLiteral("Histórico da máquina 0001 - 02 - Campinas"));
    QVERIFY2(shown > 0, "the history has no samples");

    // A branch's database shut down: its endpoint becomes one "banco fora" row.
    // The timer waits meanwhile: only the refresh below may see the change.
    w.Timer->stop();
    // The check waits until Prometheus itself has scraped painel_up as 0, so the refresh below
    // sees the change and not a stale sample.
    chain.campinas.shutDown(true);
    QVERIFY2(chain.prometheus->waitForValue("painel_up{instancia=\"campinas\"}", 0, 30),
             "painel_up of campinas did not fall to 0 within 30 s");
    // Only events from the next refresh are counted.
    told.clear();
    // The result is stored before the database is brought back, so it is restarted even when the
    // check below fails and ends the test.
    const bool refreshed = refresh(w);
    chain.campinas.shutDown(false);
    QVERIFY2(refreshed,
             qPrintable(w.lblResumo->text() + " / " + dialogs.texts("Erro").join(" / ")));
    // Both Campinas machine rows disappear and are replaced by a single row for the endpoint.
    QCOMPARE(rows(w).filter("Campinas").size(), 0);
    QVERIFY(rows(w).contains("campinas||banco fora||"));
    // Told once (a machine elsewhere may change state in the same refresh).
    std::string toldText;
    int down = 0;
    for (const fleet::FleetEvent& e : told) {
        toldText += e.title + ": " + e.text + "\n";
        // Each "Banco fora do ar" event adds one; other titles add nothing.
        down += e.title == "Banco fora do ar";
    }
    QVERIFY2(down == 1, toldText.c_str());

    // The store unreachable: the last good grid stays, and the summary says so.
    const int before = w.GridRede->model()->rowCount();
    chain.prometheus->stop();
    // The timer is stopped again before the click, for the same reason as in refresh.
    w.Timer->stop();
    // The spy is used directly because refresh() returns false both for no refresh and for a
    // failed one, and here a failed one must be seen.
    QSignalSpy failed(&w, &windows::FleetWindow::refreshed);
    QVERIFY(w.btAtualizarClick());
    QVERIFY(failed.wait(30000));
    QCOMPARE(failed.at(0).at(0).toBool(), false);
    // The grid keeps the rows of the last good refresh instead of emptying.
    QCOMPARE(w.GridRede->model()->rowCount(), before);
    QVERIFY2(w.lblResumo->text().contains("Prometheus inacessível"),
             qPrintable(w.lblResumo->text()));
    QVERIFY2(w.lblResumo->text().contains("grade de há"), qPrintable(w.lblResumo->text()));
    run = testing_support::runProgram(tool + " --nagios");
    QCOMPARE(run.status, 3);
    QVERIFY2(run.out.rfind("REDE UNKNOWN - Prometheus inacessível", 0) == 0, run.out.c_str());
}

void TestRede::tlsAndBasicAuthentication() {
    TempDir keys;
    // Runs a shell command, prints its output as a warning when it fails, and tells whether it
    // exited with 0.
    const auto sh = [](const std::string& command) {
        const auto r = testing_support::runProgram(command);
        if (r.status != 0)
            qWarning("%s: %s%s", command.c_str(), r.out.c_str(), r.err.c_str());
        return r.status == 0;
    };
    QVERIFY(sh("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
               "-addext subjectAltName=IP:127.0.0.1 -keyout " +
               keys.file("servidor.key") + " -out " + keys.file("servidor.crt") + " 2>&1"));
    // bcrypt at its lowest cost, as the web configuration wants it.
    const auto hash = testing_support::runProgram(
        "python3 -W ignore -c 'import crypt; print(crypt.crypt(\"s3gredo\", "
        "crypt.mksalt(crypt.METHOD_BLOWFISH, rounds=16)))'");
    QCOMPARE(hash.status, 0);
    // The hash printed by Python ends in a newline, which trim removes before it goes into the web
    // configuration.
    const std::string web = "tls_server_config:\n  cert_file: " + keys.file("servidor.crt") +
                            "\n  key_file: " + keys.file("servidor.key") +
                            "\nbasic_auth_users:\n  suporte: '" + platform::trim(hash.out) + "'\n";
    testing_support::writeFile(keys.file("senha"), "s3gredo\n");
    fleet::PrometheusSettings access;
    access.user = "suporte";
    access.passwordFile = keys.file("senha");
    access.ca = keys.file("servidor.crt");
    // The test's Prometheus gets the same user, password file and certificate as access settings.
    Prometheus prometheus({}, web, access);

    // painel-rede.ini in the user's configuration, file names beside it.
    TempDir home;
    std::filesystem::create_directories(home.path() / "painel-integracao");
    std::filesystem::copy_file(keys.file("servidor.crt"), home.file("painel-integracao/ca.crt"));
    testing_support::writeFile(home.file("painel-integracao/senha"), "s3gredo\n");
    testing_support::writeFile(home.file("painel-integracao/errada"), "outra\n");
    // An empty CA name leaves the CA line out, so the server's certificate is checked without it.
    const auto ini = [&](const std::string& password, const std::string& ca) {
        testing_support::writeFile(home.file("painel-integracao/painel-rede.ini"),
                                   "[REDE]\nPROMETHEUS=" + prometheus.url(true) +
                                       "\nUSUARIO=suporte\nARQUIVO_SENHA=" + password +
                                       (ca.empty() ? "" : "\nCA=" + ca) + "\n");
    };
    // Setting XDG_CONFIG_HOME for the single command makes the tool read the painel-rede.ini
    // written under home.
    const std::string tool =
        "XDG_CONFIG_HOME=" + home.path().string() + " " PAINEL_BUILD_DIR "/painel-rede ";
    ini("senha", "ca.crt");
    auto run = testing_support::runProgram(tool + "--nagios");
    QCOMPARE(run.status, 0);
    // With the right password and CA the query succeeds; the counts are zero for this Prometheus.
    QVERIFY2(run.out.rfind("REDE OK - 0 bancos, 0 máquinas | bancos=0", 0) == 0, run.out.c_str());

    struct Case {
        const char* name;
        const char* password;
        const char* ca;
        const char* says;
    };
    // Each case must end with status 2 and print its own message on standard error; "sumiu" names
    // a file that is never written.
    const Case cases[] = {
        {"wrong password", "errada", "ca.crt",
         "O Prometheus recusou o usuário ou a senha (HTTP 401)"},
        {"no CA: the certificate is not trusted", "senha", "", "Falha de TLS com o Prometheus"},
        {"no password file", "sumiu", "ca.crt", "Não foi possível ler o arquivo de senha"},
    };
    for (const Case& c : cases) {
        ini(c.password, c.ca);
        run = testing_support::runProgram(tool + "--json");
        QVERIFY2(run.status == 2, c.name);
        QVERIFY2(run.err.find(c.says) != std::string::npos, (c.name + (": " + run.err)).c_str());
    }
}

void TestRede::historyFromKnownSamples() {
    // Two hours of one machine every 10 minutes, ending 15 minutes ago, made
    // into blocks beforehand; the window's clock stands just after the last.
    const std::int64_t last = std::time(nullptr) / 600 * 600 - 900;
    const std::int64_t first = last - 12 * 600;
    const std::string labels =
        "job=\"painel\",instance=\"filial:9464\",instancia=\"filial\",regiao=\"norte\"";
    const std::string machine = labels + ",filial=\"02\",filial_nome=\"Campinas\",maquina=\"0001\"";
    std::string text;
    // Writes one gauge family with 13 samples, i from 0 to 12, timestamped first + i·600 s, the
    // value taken from the given function.
    const auto family = [&](const std::string& name, const std::string& series,
                            const std::function<std::int64_t(int)>& value) {
        text += "# TYPE " + name + " gauge\n";
        for (int i = 0; i <= 12; ++i)
            text += name + "{" + series + "} " + std::to_string(value(i)) + " " +
                    std::to_string(first + i * 600) + "\n";
    };
    family("up", labels, [](int) { return 1; });
    family("painel_up", labels, [](int) { return 1; });
    // The queue falls, then stands for the last half hour: the database's
    // send queue is stuck.
    const auto toSend = [](int i) { return 100 - std::min(i, 9) * 5; };
    family("painel_registros_a_enviar", machine, toSend);
    family("painel_registros_a_receber", machine, [](int i) { return i; });
    family("painel_registros_aguardando_confirmacao", machine, [](int) { return 3; });
    family("painel_erros_nao_conferidos", machine, [](int) { return 0; });
    // Each sample's last send is 60 s before the sample's own time.
    family("painel_ultimo_envio_timestamp_seconds", machine,
           [&](int i) { return first + i * 600 - 60; });
    family("painel_limite_atraso_seconds", machine, [](int) { return 900; });
    family("painel_estado", machine + ",estado=\"ok\"", [](int) { return 1; });
    // The OpenMetrics text must end with this terminator for promtool to accept it.
    text += "# EOF\n";
    TempDir data;
    testing_support::writeFile(data.file("amostras.om"), text);
    const auto made =
        testing_support::runProgram("promtool tsdb create-blocks-from openmetrics " +
                                    data.file("amostras.om") + " " + data.file("tsdb") + " 2>&1");
    QVERIFY2(made.status == 0, made.out.c_str());
    // This Prometheus serves the prebuilt blocks as its data.
    Prometheus prometheus({}, "", {}, data.file("tsdb"));

    // The range query gives the samples as written.
    fleet::PrometheusSettings access;
    access.url = prometheus.url();
    fleet::PrometheusClient client(access);
    const fleet::MachineKey key{"filial:9464", "02", "0001"};
    // A 600 s step from first to last lands on each written timestamp, giving 13 samples.
    const auto samples = fleet::machineHistory(client, {}, key, first, last, 600);
    QCOMPARE(samples.size(), std::size_t{13});
    for (int i = 0; i <= 12; ++i) {
        const app::Sample& s = samples[static_cast<std::size_t>(i)];
        QCOMPARE(s.at, first + i * 600);
        QCOMPARE(s.toSend, toSend(i));
        QCOMPARE(s.toReceive, i);
        QCOMPARE(s.awaitingConfirmation, 3);
        QCOMPARE(s.lastSend.value_or(0), first + i * 600 - 60);
        // No last-receive family is written, so every sample leaves it empty.
        QVERIFY(!s.lastReceive);
    }

    // The window at that instant lists the machine and charts its day.
    const QDateTime then = QDateTime::fromSecsSinceEpoch(last + 30);
    windows::FleetWindow w(settingsFor(prometheus.url()), [then] { return then; });
    w.notify = [](const fleet::FleetEvent&) {};
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QVERIFY(refresh(w));
    // 55 is the last value of toSend, at i = 12.
    QCOMPARE(rows(w), QStringList{"02 - Campinas|0001|ok|55|0"});
    QCOMPARE(w.lblResumo->text(), QStringLiteral("1 banco · 1 máquina · 1 fila parada"));
    QCOMPARE(cell(w, 0, "Observação"),
             QStringLiteral("fila de envio do banco sem diminuir há 30 min"));
    int shown = -1;
    w.showHistory = [&](QDialog& d) {
        shown = static_cast<windows::MachineHistoryWindow&>(d).samplesShown();
    };
    QSignalSpy history(&w, &windows::FleetWindow::historyDone);
    w.GridRede->setCurrentIndex(w.GridRede->model()->index(0, 1));
    const QPoint at = w.GridRede->visualRect(w.GridRede->currentIndex()).center();
    // A click followed by a double click on the cell opens the history, as Enter does in the
    // previous test.
    QTest::mouseClick(w.GridRede->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(w.GridRede->viewport(), Qt::LeftButton, {}, at);
    QVERIFY(history.wait(30000));
    // A step a minute, half a minute after each sample: a sample stays
    // current for 5 minutes, so each of the 12 first gives 5 points, and
    // the last one the single step before the clock.
    QCOMPARE(shown, 12 * 5 + 1);
}

// A store that never answers: "Cancelar" ends the refresh at once and the
// window says so.
void TestRede::cancelStopsARefresh() {
    // The handler never answers; it loops until the server is stopping, so the refresh can only
    // end by cancellation.
    testing_support::RawHttpServer silent(
        [](int, const std::string&, const std::atomic<bool>& stopping) {
            while (!stopping)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        });
    windows::FleetWindow w(settingsFor(silent.url("")),
                           [] { return QDateTime::currentDateTime(); });
    w.Timer->stop();
    QSignalSpy done(&w, &windows::FleetWindow::refreshed);
    QVERIFY(w.btAtualizarClick());
    QVERIFY(w.busy());
    // While the first refresh is running, a second click starts nothing.
    QVERIFY(!w.btAtualizarClick()); // one refresh at a time
    QVERIFY(w.btCancelar->isEnabled());
    QTest::qWait(100);
    QTest::mouseClick(w.btCancelar, Qt::LeftButton);
    // The canceled refresh must report within 2 s, well short of the 30 s other refreshes are
    // allowed.
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 2000);
    QCOMPARE(done.at(0).at(0).toBool(), false);
    QVERIFY(!w.busy());
    QVERIFY(!w.btCancelar->isEnabled());
    // A canceled refresh says so in the summary and re-disables Cancelar.
    QCOMPARE(w.lblResumo->text(), QStringLiteral("atualização cancelada"));
}

QTEST_MAIN(TestRede)
#include "tst_rede.moc"
