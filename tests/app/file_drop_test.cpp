// Files and folders dropped on the working page: which files a drop imports, and the drop on
// the window itself, on each kind of control, with text, and during a batch.
#include "app/file_drop.h"

#include <gtest/gtest.h>

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QUrl>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "generation/batch.h"
#include "generation/shared_state.h"
#include "standin.h"
#include "tests/support/temp_path.h"
#include "window_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// in/ holds two articles, a hidden file, a subfolder with a file of its own, a link to one of
// the articles and a link to the subfolder; one/ holds a single article, which the link
// one-link points at; in-link points at in/, and empty/ is empty.
class DropFolders {
public:
    // Builds the tree described above the class under a fresh temporary folder; the links are made
    // after the files they point at.
    DropFolders() {
        const fs::path& root = temp_.Path();
        fs::create_directories(root / "in" / "sub");
        fs::create_directories(root / "one");
        fs::create_directories(root / "empty");
        for (const char* file :
             {"in/b.txt", "in/a.txt", "in/.hidden.txt", "in/sub/c.txt", "one/x.txt"}) {
            // Each file holds one line that names its own path, so no two files have the same
            // content.
            std::ofstream(root / file) << "An article in " << file << ".";
        }
        // link.txt and sublink sit inside in/, so a folder drop of in/ must skip both of them.
        fs::create_symlink(root / "in" / "a.txt", root / "in" / "link.txt");
        fs::create_symlink(root / "in" / "sub", root / "in" / "sublink");
        fs::create_symlink(root / "one" / "x.txt", root / "one-link");
        fs::create_symlink(root / "in", root / "in-link");
    }
    // Joins a relative name onto the temporary root, e.g. f / "in/a.txt" gives the full path of
    // that article as a string.
    std::string operator/(const char* name) const { return (temp_.Path() / name).string(); }

private:
    test_support::TempFolder temp_{"chengyi_drop"};
};

TEST(FilesOfDrop, FilesAFoldersFilesNoLinks) {
    const DropFolders f;
    struct Case {
        const char* what;
        std::vector<NativePath> dropped;
        std::vector<NativePath> imported;
    };
    // Worked case "a file met twice": b.txt is taken first; the folder in/ then adds a.txt and
    // skips b.txt, already taken; x.txt follows; the final b.txt is dropped again and ignored. The
    // result is b, a, x.
    const Case cases[] = {
        {"one file", {f / "one/x.txt"}, {f / "one/x.txt"}},
        {"a folder: its files by name, not hidden ones, not links, not its subfolders' files",
         {f / "in"},
         {f / "in/a.txt", f / "in/b.txt"}},
        {"files and a folder in the order dropped",
         {f / "one/x.txt", f / "in"},
         {f / "one/x.txt", f / "in/a.txt", f / "in/b.txt"}},
        {"a file met twice counts once",
         {f / "in/b.txt", f / "in", f / "one/x.txt", f / "in/b.txt"},
         {f / "in/b.txt", f / "in/a.txt", f / "one/x.txt"}},
        {"a link to a file", {f / "one-link"}, {}},
        {"a link to a folder", {f / "in-link"}, {}},
        {"a link among files", {f / "in/link.txt", f / "in/a.txt"}, {f / "in/a.txt"}},
        {"a hidden file dropped itself", {f / "in/.hidden.txt"}, {f / "in/.hidden.txt"}},
        {"a path that is not there", {f / "nothing.txt"}, {}},
        {"a folder named through ..", {f / "in/sub/../../one"}, {f / "in/sub/../../one/x.txt"}},
        {"a folder without files", {f / "empty"}, {}},
        {"nothing", {}, {}},
    };
    // FilesOfDrop is compared directly against the expected paths, so the order of the result
    // matters as much as which files it contains.
    for (const Case& c : cases) EXPECT_EQ(FilesOfDrop(c.dropped), c.imported) << c.what;
}

// Returns a new QMimeData that the caller owns; Drop takes it over and deletes it.
QMimeData* UrlsOf(const std::vector<std::string>& paths) {
    auto* data = new QMimeData;
    QList<QUrl> urls;
    for (const std::string& path : paths)
        urls.push_back(QUrl::fromLocalFile(QString::fromStdString(path)));
    data->setUrls(urls);
    return data;
}

class FileDropTest : public testing::Test {
protected:
    // InitGlobals must run before any window exists; TearDown reverses this order, destroying the
    // window before ReleaseGlobals.
    void SetUp() override {
        InitGlobals();
        MakeWindow(app_test::TestWindowOptions("", app_test::kNoSite, &dialogs));
    }
    void TearDown() override {
        window.reset();
        ReleaseGlobals();
    }
    void MakeWindow(const WindowOptions& options) {
        window = std::make_unique<MainWindow>(options);
        window->show();
        // Page 1 of the tab control is the working page, which holds the boxes and buttons that
        // the drops aim at.
        window->findChild<QTabWidget*>(QStringLiteral("选择夹1"))->setCurrentIndex(1);
    }
    // The widget under the mouse when a file is dragged over control `name`: a box's viewport.
    QWidget* Target(const char* name) {
        auto* control = app_test::Control<QWidget>(*window, QString::fromUtf8(name));
        // A plain text box receives drops through its viewport, which is the widget actually under
        // the mouse, not through the box itself.
        if (auto* box = qobject_cast<QPlainTextEdit*>(control)) return box->viewport();
        return control;
    }
    // Drags `data` over `target` and drops it there, as the toolkit delivers a drag: true when
    // the drop was taken, as a copy.
    static bool Drop(QWidget* target, QMimeData* data) {
        // Both events only borrow the data, so it is freed when Drop returns, whichever way it
        // returns.
        std::unique_ptr<QMimeData> owned(data);
        const QPointF at(target->width() / 2.0, target->height() / 2.0);
        const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
        QDragEnterEvent enter(at.toPoint(), actions, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        // If the target refuses the drag-enter, the toolkit would deliver no drop, so none is sent
        // here either.
        if (!enter.isAccepted()) return false;
        QDropEvent drop(at, actions, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &drop);
        // A drop counts as taken only when it is accepted as a copy; accepting it as a move or a
        // link fails the check.
        return drop.isAccepted() && drop.dropAction() == Qt::CopyAction;
    }
    std::vector<NativePath> Imported() {
        std::vector<NativePath> files;
        // ImportedFile counts from 1 and gives an empty result past the last file, which ends the
        // loop.
        for (int i = 1; ImportedFile(i); ++i) files.push_back(*ImportedFile(i));
        return files;
    }
    QString Choices() {
        return app_test::Control<QLabel>(*window, QStringLiteral("标签8"))->text();
    }

    app_test::ScriptedDialogs dialogs;
    std::unique_ptr<MainWindow> window;
};

TEST_F(FileDropTest, DroppedFilesAreImportedAndCounted) {
    const DropFolders f;
    struct Case {
        const char* target;
        std::vector<std::string> dropped;
        std::vector<NativePath> imported;
    };
    const Case cases[] = {
        {"编辑框2", {f / "one/x.txt"}, {f / "one/x.txt"}},
        {"编辑框3", {f / "in"}, {f / "in/a.txt", f / "in/b.txt"}},
        {"编辑框4", {f / "in/b.txt", f / "one"}, {f / "in/b.txt", f / "one/x.txt"}},
        {"编辑框5", {f / "one-link"}, {}},
        {"按钮2", {f / "in-link", f / "one/x.txt"}, {f / "one/x.txt"}},
        {"标签8", {f / "in/a.txt"}, {f / "in/a.txt"}},
    };
    for (const Case& c : cases) {
        // Each case starts from a list of three earlier files; the expected list and count show
        // that a drop replaces the list rather than adding to it.
        SetImportedFiles({"/earlier/one.txt", "/earlier/two.txt", "/earlier/three.txt"});
        EXPECT_TRUE(Drop(Target(c.target), UrlsOf(c.dropped))) << c.target;
        EXPECT_EQ(Imported(), c.imported) << c.target;
        // The label counts only the files the drop imported. For 编辑框5, whose drop holds only a
        // link, the list is empty and the label says 0 files, yet the drop was still taken.
        EXPECT_EQ(Choices(),
                  QStringLiteral("已导入 %1 个文件，未选择保存目录").arg(c.imported.size()))
            << c.target;
    }
    // The boxes were left as they were.
    for (const char* name : {"编辑框2", "编辑框3", "编辑框4"}) {
        // None of the file drops wrote a path into a box as text.
        EXPECT_TRUE(app_test::Control<QPlainTextEdit>(*window, QString::fromUtf8(name))
                        ->toPlainText()
                        .isEmpty())
            << name;
    }
    // The passes box keeps its initial "1" after a file drop.
    EXPECT_EQ(app_test::Control<QLineEdit>(*window, QStringLiteral("编辑框5"))->text(),
              QStringLiteral("1"));
}

// A text drop goes into the box as typed text and leaves the earlier import list untouched.
TEST_F(FileDropTest, DroppedTextStaysTheBoxes) {
    SetImportedFiles({"/earlier/one.txt"});
    auto* data = new QMimeData;
    data->setText(QStringLiteral("拖进来的文字"));
    Drop(Target("编辑框2"), data);
    EXPECT_EQ(app_test::Control<QPlainTextEdit>(*window, QStringLiteral("编辑框2"))->toPlainText(),
              QStringLiteral("拖进来的文字"));
    EXPECT_EQ(Imported(), std::vector<NativePath>{"/earlier/one.txt"});
}

// While a batch waits for its late replies, a drop replaces the list of the next batch: the
// batch under way uploads and writes exactly the files it started with.
TEST_F(FileDropTest, DropDuringABatchChangesNothingOfIt) {
    if (!app_test::StandInBuilt()) GTEST_SKIP() << "the stand-in is not built";
    test_support::StandInOptions slow;
    slow.arguments = {"--delay", "1500"};
    app_test::StandIn standIn(slow);
    ASSERT_TRUE(standIn.Running()) << standIn.Problem();
    UploadPool pool(WindowPoolPolicy(standIn.Url("/api.php")));
    WindowOptions options =
        app_test::TestWindowOptions(standIn.Url("/api.php"), app_test::kNoSite, &dialogs);
    options.pool = &pool;
    MakeWindow(options);

    const DropFolders f;
    test_support::TempFolder out("chengyi_drop_out");
    dialogs.files = {f / "in/a.txt", f / "in/b.txt"};
    dialogs.folder = out.Path().string();
    // The scripted dialogs answer 按钮2 with a.txt and b.txt and 按钮4 with the output folder; 按钮3
    // then starts the batch on those two files.
    for (const char* name : {"按钮2", "按钮4", "按钮3"}) {
        app_test::Control<QPushButton>(*window, QString::fromUtf8(name))->click();
    }
    // The drop must land while uploads are still under way, or the test would prove nothing about
    // a running batch.
    ASSERT_TRUE(pool.Busy());
    EXPECT_TRUE(Drop(Target("编辑框2"), UrlsOf({f / "one/x.txt"})));
    EXPECT_EQ(Imported(), std::vector<NativePath>{f / "one/x.txt"});
    EXPECT_TRUE(Choices().startsWith(QStringLiteral("已导入 1 个文件"))) << Choices().toStdString();

    // Waits up to 30 s for the pool; only then are the batch's written files complete.
    ASSERT_TRUE(pool.Wait(30s));
    std::vector<std::string> written;
    for (const auto& entry : fs::directory_iterator(out.Path())) {
        written.push_back(entry.path().filename().string());
    }
    // directory_iterator gives entries in no set order, so they are sorted before the comparison.
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, (std::vector<std::string>{"a.txt", "b.txt"}));
    // The pool is a local of the test and is destroyed at its end, before TearDown runs, so the
    // window that points at it must go first.
    window.reset();  // before the pool it uses
}

}  // namespace
