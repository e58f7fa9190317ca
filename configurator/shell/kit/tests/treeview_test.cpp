/*
 * Builds small trees of keyed nodes and checks the lookup, ordering, selection, removal, label
 * editing and input events of TreeView. The Tree fixture turns handler calls into strings in one
 * shared log, so a test can compare both which events ran and in what order. Tests clear that log
 * after their setup when the setup itself runs events, since selecting a node from code runs
 * Click. Label editing is watched through separate handlers and needs the event loop, because a
 * refused edit reopens later.
 */
#include "kit/treeview.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tunedeck::kit;

namespace {

// Keeps the order it is given, so comparing the result checks the order of the nodes as well as
// their texts.
std::vector<std::string> texts(const std::vector<TreeNode*>& nodes) {
    std::vector<std::string> v;
    for (auto* n : nodes) v.push_back(n->text().toStdString());
    return v;
}

// A tree as the Device Explorer fills it: two ports and a controller with axes.
struct Tree {
    TreeView tree;
    std::vector<std::string> events;
    Tree() {
        tree.resize(300, 300);
        // Click carries no node, so the handler reads the selection; the tree must have updated it
        // before running Click.
        tree.Click = [this] { events.push_back("Click " + sel()); };
        tree.KeyDown = [this](int& k, int& s) {
            events.push_back("KeyDown " + std::to_string(k) + "/" + std::to_string(s));
            // Zero written back takes Delete away from the tree. Its KeyUp is still reported with
            // code 46.
            if (k == 46) k = 0;
        };
        tree.KeyUp = [this](int& k, int&) { events.push_back("KeyUp " + std::to_string(k)); };
        tree.MouseDown = [this](int b, int, double, double) { events.push_back("MouseDown " + std::to_string(b)); };
        tree.MouseUp = [this](int b, int, double, double) { events.push_back("MouseUp " + std::to_string(b)); };
    }
    std::string sel() const {
        auto* n = tree.selectedNode();
        return n ? n->key().toStdString() : "-";
    }
};

} // namespace

TEST(TreeView, KeysAreUniqueAndParentsMustExist) {
    Tree t;
    t.tree.add("", "COM1", "COM1", "comicon")->setTag("COM1");
    t.tree.add("COM1", "5x", "Axis 1", "vlicon")->setTag("1111");
    // The four refusals are a repeated key at the top level, a repeated key under a parent, a
    // parent that does not exist, and an empty key.
    EXPECT_THROW(t.tree.add("", "COM1", "again"), TreeKeyError);
    EXPECT_THROW(t.tree.add("COM1", "5x", "again"), TreeKeyError);
    EXPECT_THROW(t.tree.add("COM9", "6x", "orphan"), TreeKeyError);
    EXPECT_THROW(t.tree.add("", "", "no key"), TreeKeyError);
    EXPECT_EQ(t.tree.nodeCount(), 2) << "a refused add leaves nothing behind";
    ASSERT_NE(t.tree.node("5x"), nullptr);
    EXPECT_EQ(t.tree.node("5x")->tag(), "1111");
    EXPECT_EQ(t.tree.node("5x")->parentNode(), t.tree.node("COM1"));
    EXPECT_EQ(t.tree.node("5x")->image(), "vlicon");
    EXPECT_TRUE(t.events.empty()) << "adding runs nothing";
}

TEST(TreeView, CollectionOrderStaysWhileSortedNodesOrderTheirChildren) {
    Tree t;
    auto* mc = t.tree.add("", "1x", "VLMC", "mcicon3");
    t.tree.add("1x", "3x", "zeta");
    t.tree.add("1x", "2x", "Beta");
    // Sorting applies at once to the children already there and stays in force for later additions
    // and renames.
    mc->setSorted(true);
    EXPECT_EQ(texts(mc->children()), (std::vector<std::string>{"Beta", "zeta"}));
    // Case is ignored: by character code "Beta" would come before "alpha", but the expected order
    // is alpha, Beta, zeta.
    t.tree.add("1x", "4x", "alpha");
    t.tree.add("", "COM2", "COM2");
    t.tree.add("", "COM1", "COM1");
    EXPECT_EQ(texts(mc->children()), (std::vector<std::string>{"alpha", "Beta", "zeta"}));
    EXPECT_EQ(texts(t.tree.roots()), (std::vector<std::string>{"VLMC", "COM2", "COM1"}))
        << "the top level is not sorted unless asked";
    EXPECT_EQ(texts(t.tree.nodes()),
              (std::vector<std::string>{"VLMC", "zeta", "Beta", "alpha", "COM2", "COM1"}));
    // A new text moves the node within its sorted parent: "omega" leaves first place and lands
    // between Beta and zeta.
    t.tree.node("4x")->setText("omega");
    EXPECT_EQ(texts(mc->children()), (std::vector<std::string>{"Beta", "omega", "zeta"}));
    t.tree.setRootSorted(true);
    EXPECT_EQ(texts(t.tree.roots()), (std::vector<std::string>{"COM1", "COM2", "VLMC"}));
    EXPECT_EQ(t.tree.nodes().front()->key(), "1x") << "sorting leaves the collection order";
}

TEST(TreeView, SelectionFromCodeRunsClickOnceAndRemovalTakesChildren) {
    Tree t;
    auto* mc = t.tree.add("", "1x", "VLMC");
    t.tree.add("1x", "2x", "X");
    t.tree.add("1x", "3x", "Y");
    auto* com = t.tree.add("", "COM1", "COM1");
    t.tree.setSelectedNode(t.tree.node("3x"));
    // Selecting the node that is already selected runs no second Click.
    t.tree.setSelectedNode(t.tree.node("3x"));
    EXPECT_EQ(t.events, (std::vector<std::string>{"Click 3x"}));
    // The node lies under a collapsed parent, so making it visible has to expand that parent.
    t.tree.ensureVisible(t.tree.node("3x"));
    EXPECT_TRUE(mc->isExpanded());

    t.events.clear();
    // The selected node 3x goes with its parent. The selection becomes empty instead of passing to
    // COM1, and no Click runs.
    t.tree.remove(mc);
    EXPECT_EQ(t.tree.nodeCount(), 1);
    EXPECT_FALSE(t.tree.contains("2x"));
    EXPECT_FALSE(t.tree.contains("3x"));
    EXPECT_EQ(t.tree.selectedNode(), nullptr);
    EXPECT_TRUE(t.events.empty());
    t.tree.add("", "2x", "X again"); // a removed key is free again
    EXPECT_EQ(t.tree.nodeCount(), 2);
    // With a node selected first, the null selection at the end shows that clearing drops it.
    t.tree.setSelectedNode(com);
    t.tree.clearNodes();
    EXPECT_EQ(t.tree.nodeCount(), 0);
    EXPECT_EQ(t.tree.topLevelItemCount(), 0);
    EXPECT_EQ(t.tree.selectedNode(), nullptr);
}

TEST(TreeView, LabelEditingCanBeRefusedBeforeAndAfterAndReopened) {
    Tree t;
    t.tree.add("", "COM1", "COM1");
    t.tree.add("", "1x", "VLMC");
    t.tree.show();
    std::vector<std::string> edits;
    t.tree.BeforeLabelEdit = [&](int& cancel) {
        edits.push_back("Before " + t.sel());
        if (t.sel() == "COM1") cancel = 1;
    };
    // Limits reopening to one: the first refusal finds 1, reopens and leaves 0, so a further "bad"
    // would be refused without a new editor.
    int refusals = 1;
    t.tree.AfterLabelEdit = [&](int& cancel, QString& s) {
        edits.push_back("After " + s.toStdString());
        if (s == "bad") {
            cancel = 1;
            // This runs while the old editor is still closing, so the tree has to remember the
            // request and open the new editor afterwards.
            if (refusals-- > 0) t.tree.startLabelEdit();
        }
    };

    t.tree.setSelectedNode(t.tree.node("COM1"));
    t.tree.startLabelEdit();
    EXPECT_FALSE(t.tree.labelEditing()) << "BeforeLabelEdit refused";

    t.tree.setSelectedNode(t.tree.node("1x"));
    t.tree.startLabelEdit();
    ASSERT_TRUE(t.tree.labelEditing());
    ASSERT_NE(t.tree.findChild<QLineEdit*>(), nullptr) << "the editor is open on the node";
    t.tree.commitLabelEdit("bad");
    EXPECT_EQ(t.tree.node("1x")->text(), "VLMC") << "a refused text is not taken";
    QTRY_VERIFY(t.tree.labelEditing()); // reopened once the old editor is gone
    // The user types the new name and presses Enter.
    QLineEdit* editor = nullptr;
    // The whole expression is evaluated again at each poll, so the pointer follows the new editor
    // once it exists and is visible.
    QTRY_VERIFY((editor = t.tree.findChild<QLineEdit*>()) != nullptr && editor->isVisible());
    editor->setText("Main");
    QTest::keyClick(editor, Qt::Key_Return);
    QTRY_COMPARE(t.tree.node("1x")->text(), QString("Main"));
    // The second "Before 1x" shows that reopening asks BeforeLabelEdit again.
    EXPECT_EQ(edits, (std::vector<std::string>{"Before COM1", "Before 1x", "After bad", "Before 1x",
                                               "After Main"}));
    EXPECT_FALSE(t.tree.labelEditing());
}

TEST(TreeView, KeysAndMouseButtonsRunTheirEvents) {
    Tree t;
    t.tree.add("", "COM1", "COM1");
    t.tree.add("", "COM2", "COM2");
    t.tree.show();
    t.tree.setSelectedNode(t.tree.node("COM1"));
    // Drops the Click that the selection from code has just logged.
    t.events.clear();
    // Moving the selection by key runs no Click, unlike setSelectedNode: the log below has only
    // the key's down and up.
    QTest::keyClick(&t.tree, Qt::Key_Down);
    EXPECT_EQ(t.sel(), "COM2") << "keys the handler leaves alone still move";
    // QTest sends Shift as a key of its own around Delete, so 16 goes down first and comes up
    // last, and its own press already reports shift state 1.
    QTest::keyClick(&t.tree, Qt::Key_Delete, Qt::ShiftModifier);
    EXPECT_EQ(t.events, (std::vector<std::string>{"KeyDown 40/0", "KeyUp 40", "KeyDown 16/1", "KeyDown 46/1",
                                                  "KeyUp 46", "KeyUp 16"}))
        << "Shift itself is a key too, as in the original";

    t.events.clear();
    // The item's rectangle is in viewport coordinates, so the clicks go to the viewport and not to
    // the tree widget. Of the two buttons only the left one runs Click, after MouseUp.
    QRect r = t.tree.visualItemRect(t.tree.node("COM1"));
    QTest::mouseClick(t.tree.viewport(), Qt::RightButton, {}, r.center());
    QTest::mouseClick(t.tree.viewport(), Qt::LeftButton, {}, r.center());
    EXPECT_EQ(t.events, (std::vector<std::string>{"MouseDown 2", "MouseUp 2", "MouseDown 1", "MouseUp 1",
                                                  "Click COM1"}));
}
