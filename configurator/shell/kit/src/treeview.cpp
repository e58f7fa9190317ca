/*
 * Wraps QTreeWidget as a tree of nodes found by unique key, with levels that can be kept sorted
 * and with handlers for label edits, keys and mouse. The Qt tree owns the nodes, while nodes_,
 * byKey_ and editing_ hold plain pointers that must be dropped before a node is deleted. An edit
 * runs from startLabelEdit to openEditor, then through the delegate to finishEdit, and closeEditor
 * ends it. Handlers are called through copies, so they may be replaced while running.
 */
#include "kit/treeview.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QStyledItemDelegate>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <set>

namespace tunedeck::kit {

// The editor commits through the tree's AfterLabelEdit instead of writing the model.
class TreeEditDelegate : public QStyledItemDelegate {
public:
    explicit TreeEditDelegate(TreeView* tree) : QStyledItemDelegate(tree), tree_(tree) {}
    // Runs when Qt commits the editor. The typed text goes to finishEdit, where the handler can
    // change or cancel it before the node takes it.
    void setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const override {
        auto* line = qobject_cast<QLineEdit*>(editor);
        auto* node = static_cast<TreeNode*>(tree_->itemFromIndex(index));
        if (line && node) tree_->finishEdit(node, line->text());
    }

private:
    TreeView* tree_;
};

namespace {

// Texts that differ only in case count as equal; their order then comes from the callers, which
// keep equal texts in their earlier order.
int compareTexts(const QString& a, const QString& b) {
    return QString::compare(a, b, Qt::CaseInsensitive);
}

// Expanded flags of a subtree, so that moving nodes keeps what was open.
void collectExpanded(QTreeWidgetItem* item, std::set<QTreeWidgetItem*>& out) {
    if (item->isExpanded()) out.insert(item);
    for (int i = 0; i < item->childCount(); ++i) collectExpanded(item->child(i), out);
}
// Must run after the items are back in the tree, because an item outside a view cannot hold an
// expanded state.
void restoreExpanded(QTreeWidgetItem* item, const std::set<QTreeWidgetItem*>& in) {
    if (in.count(item)) item->setExpanded(true);
    for (int i = 0; i < item->childCount(); ++i) restoreExpanded(item->child(i), in);
}

} // namespace

// ---------------------------------------------------------------------------------------
// TreeNode

TreeNode::TreeNode(const QString& key, const QString& text, const QString& image)
    : key_(key), image_(image) {
    QTreeWidgetItem::setText(0, text);
}

TreeView* TreeNode::tree() const { return static_cast<TreeView*>(treeWidget()); }

void TreeNode::setText(const QString& text) {
    // An unchanged text returns early and so does not move the node within a sorted level.
    if (QTreeWidgetItem::text(0) == text) return;
    QTreeWidgetItem::setText(0, text);
    if (TreeView* t = tree(); t && t->parentSorted(this)) t->placeSorted(this);
}

// A node outside a tree stores just the key; add sets the icon when the node goes in.
void TreeNode::setImage(const QString& imageKey) {
    image_ = imageKey;
    if (TreeView* t = tree()) setIcon(0, t->imageFor(imageKey));
}

// Switching on sorts the present children at once, and later additions and renames are placed one
// by one. Switching off leaves the order as it is.
void TreeNode::setSorted(bool sorted) {
    sorted_ = sorted;
    if (sorted)
        if (TreeView* t = tree()) t->sortChildrenOf(this);
}

std::vector<TreeNode*> TreeNode::children() const {
    std::vector<TreeNode*> v;
    for (int i = 0; i < childCount(); ++i) v.push_back(childNode(i));
    return v;
}

// ---------------------------------------------------------------------------------------
// TreeView

TreeView::TreeView(QWidget* parent) : QTreeWidget(parent) {
    setColumnCount(1);
    setHeaderHidden(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // Editing starts only through StartLabelEdit.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setItemDelegate(new TreeEditDelegate(this));
}

TreeView::~TreeView() = default;

void TreeView::setImageList(std::map<QString, QIcon> images) {
    images_ = std::move(images);
    // Nodes added before the list get their icons here, so the list may come late or be replaced.
    // A key without a picture gives an empty icon.
    for (TreeNode* n : nodes_) n->setIcon(0, imageFor(n->image()));
}

QIcon TreeView::imageFor(const QString& key) const {
    auto it = images_.find(key);
    return it == images_.end() ? QIcon() : it->second;
}

// The key and the parent are checked before the node is created, so a throw leaves the tree as it
// was. An empty relativeKey adds a root node.
TreeNode* TreeView::add(const QString& relativeKey, const QString& key, const QString& text,
                        const QString& image) {
    if (key.isEmpty()) throw TreeKeyError("a node needs a key");
    if (byKey_.count(key)) throw TreeKeyError("Key is not unique in collection: " + key.toStdString());
    TreeNode* parent = nullptr;
    if (!relativeKey.isEmpty()) {
        parent = node(relativeKey);
        if (!parent) throw TreeKeyError("Element not found: " + relativeKey.toStdString());
    }
    auto* n = new TreeNode(key, text, image);
    // Without this flag editItem would open no editor.
    n->setFlags(n->flags() | Qt::ItemIsEditable);
    n->setIcon(0, imageFor(image));
    if (parent)
        parent->addChild(n);
    else
        addTopLevelItem(n);
    nodes_.push_back(n);
    byKey_[key] = n;
    // The node has to be in the tree already, since parentSorted and placeSorted both look up its
    // parent.
    if (parentSorted(n)) placeSorted(n);
    return n;
}

TreeNode* TreeView::node(const QString& key) const {
    auto it = byKey_.find(key);
    return it == byKey_.end() ? nullptr : it->second;
}

std::vector<TreeNode*> TreeView::roots() const {
    std::vector<TreeNode*> v;
    for (int i = 0; i < topLevelItemCount(); ++i) v.push_back(static_cast<TreeNode*>(topLevelItem(i)));
    return v;
}

// Drops a whole subtree from the lookups. It reads the child list, so it has to run before the
// node is deleted.
void TreeView::forget(TreeNode* n) {
    for (int i = 0; i < n->childCount(); ++i) forget(n->childNode(i));
    byKey_.erase(n->key());
    nodes_.erase(std::remove(nodes_.begin(), nodes_.end(), n), nodes_.end());
    if (editing_ == n) editing_ = nullptr;
}

void TreeView::remove(TreeNode* n) {
    if (!n || n->tree() != this) return;
    bool selectionGoes = false;
    // Walks up from the selected node: if n is on the way, the selection goes with the subtree.
    // This has to be known before the delete.
    for (TreeNode* s = selectedNode(); s; s = s->parentNode())
        if (s == n) selectionGoes = true;
    if (editing_) {
        for (TreeNode* e = editing_; e; e = e->parentNode())
            if (e == n) {
                // Closes an editor inside the subtree without committing. The base call skips this
                // class's closeEditor, so a pending restart is not started from here.
                if (QWidget* w = indexWidget(indexFromItem(editing_))) QTreeWidget::closeEditor(w, QAbstractItemDelegate::RevertModelCache);
                break;
            }
    }
    forget(n);
    delete n; // deletes the children and takes the item out of the view
    if (selectionGoes) {
        // Qt may have made a neighbour current while the subtree was taken out; the tree is left
        // with no selection instead.
        clearSelection();
        setCurrentItem(nullptr);
    }
}

void TreeView::remove(const QString& key) { remove(node(key)); }

void TreeView::clearNodes() {
    if (editing_)
        if (QWidget* w = indexWidget(indexFromItem(editing_))) QTreeWidget::closeEditor(w, QAbstractItemDelegate::RevertModelCache);
    editing_ = nullptr;
    restartEdit_ = false;
    // The pointers go before clear deletes the nodes they refer to.
    nodes_.clear();
    byKey_.clear();
    QTreeWidget::clear();
}

void TreeView::setRootSorted(bool sorted) {
    rootSorted_ = sorted;
    if (sorted) sortChildrenOf(invisibleRootItem());
}

bool TreeView::parentSorted(const TreeNode* n) const {
    const TreeNode* p = n->parentNode();
    return p ? p->sorted() : rootSorted_;
}

// Moves one node and expects its siblings to be sorted already. Taking it out loses the expanded
// flags and perhaps the selection, so both are saved and put back.
void TreeView::placeSorted(TreeNode* n) {
    QTreeWidgetItem* parent = n->QTreeWidgetItem::parent();
    if (!parent) parent = invisibleRootItem();
    TreeNode* current = selectedNode();
    std::set<QTreeWidgetItem*> expanded;
    collectExpanded(n, expanded);
    parent->takeChild(parent->indexOfChild(n));
    int pos = 0;
    while (pos < parent->childCount() && compareTexts(parent->child(pos)->text(0), n->text()) <= 0) ++pos;
    // Equal texts are passed over, so the node lands after them: "Beta" among "alpha", "beta",
    // "gamma" goes to position 2.
    parent->insertChild(pos, n);
    restoreExpanded(n, expanded);
    if (current) setCurrentItem(current);
}

void TreeView::sortChildrenOf(QTreeWidgetItem* parent) {
    TreeNode* current = selectedNode();
    std::set<QTreeWidgetItem*> expanded;
    for (int i = 0; i < parent->childCount(); ++i) collectExpanded(parent->child(i), expanded);
    QList<QTreeWidgetItem*> items = parent->takeChildren();
    // Stable, so children with equal texts keep their order.
    std::stable_sort(items.begin(), items.end(), [](QTreeWidgetItem* a, QTreeWidgetItem* b) {
        return compareTexts(a->text(0), b->text(0)) < 0;
    });
    parent->addChildren(items);
    for (QTreeWidgetItem* it : items) restoreExpanded(it, expanded);
    // Restores the selection directly rather than through setSelectedNode, which could raise
    // Click.
    if (current) setCurrentItem(current);
}

TreeNode* TreeView::selectedNode() const {
    const auto items = selectedItems();
    return items.isEmpty() ? nullptr : static_cast<TreeNode*>(items.front());
}

// A selection made from code raises Click like a mouse click does, but only when it changes. Null
// clears the selection, and a node of another tree is ignored.
void TreeView::setSelectedNode(TreeNode* n) {
    if (n && n->tree() != this) return;
    if (n == selectedNode()) return;
    if (n) {
        setCurrentItem(n);
    } else {
        clearSelection();
        setCurrentItem(nullptr);
    }
    if (Click) {
        auto h = Click;
        h();
    }
}

void TreeView::ensureVisible(TreeNode* n) {
    if (!n || n->tree() != this) return;
    // Opens the ancestors only; the node's own expanded state stays.
    for (TreeNode* p = n->parentNode(); p; p = p->parentNode()) p->setExpanded(true);
    scrollToItem(n);
}

// ---------------------------------------------------------------------------------------
// Label editing

void TreeView::startLabelEdit() {
    TreeNode* n = selectedNode();
    if (!n) return;
    if (inAfterEdit_) {
        // Reopened from AfterLabelEdit: once the closing editor is gone.
        restartEdit_ = true;
        return;
    }
    int cancel = 0;
    if (BeforeLabelEdit) {
        auto h = BeforeLabelEdit;
        h(cancel);
    }
    // A handler that sets cancel to anything but 0 stops the edit before an editor opens.
    if (cancel) return;
    openEditor(n);
}

void TreeView::openEditor(TreeNode* n) {
    editing_ = n;
    ensureVisible(n);
    editItem(n, 0);
}

// Asks AfterLabelEdit about the new text, which the handler may change. While it runs,
// inAfterEdit_ makes startLabelEdit postpone a new edit until the old editor is closed; the flag
// is also reset when the handler throws.
void TreeView::finishEdit(TreeNode* n, const QString& text) {
    editing_ = nullptr;
    int cancel = 0;
    QString newString = text;
    inAfterEdit_ = true;
    try {
        if (AfterLabelEdit) {
            auto h = AfterLabelEdit;
            h(cancel, newString);
        }
    } catch (...) {
        inAfterEdit_ = false;
        throw;
    }
    inAfterEdit_ = false;
    if (!cancel && byKey_.count(n->key()) && byKey_.at(n->key()) == n) n->setText(newString);
}

// Ends the edit from code as if the text had been typed. Returns false when no edit is open.
bool TreeView::commitLabelEdit(const QString& text) {
    if (!editing_) return false;
    auto* line = qobject_cast<QLineEdit*>(indexWidget(indexFromItem(editing_)));
    if (!line) {
        TreeNode* n = editing_;
        // With no line edit to commit, the delegate is bypassed. closeEditor still runs, as it
        // starts an edit requested by the handler.
        finishEdit(n, text);
        closeEditor(nullptr, QAbstractItemDelegate::NoHint);
        return true;
    }
    line->setText(text);
    // Reaches finishEdit through the delegate's setModelData.
    commitData(line);
    closeEditor(line, QAbstractItemDelegate::NoHint);
    return true;
}

void TreeView::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
    if (editor) QTreeWidget::closeEditor(editor, hint);
    // An edit that is abandoned never reaches finishEdit, so editing_ is cleared here as well.
    editing_ = nullptr;
    if (restartEdit_) {
        restartEdit_ = false;
        // The old editor is still being taken down: open the new one from the event loop.
        QTimer::singleShot(0, this, [this] { startLabelEdit(); });
    }
}

// ---------------------------------------------------------------------------------------
// Keys and mouse

int vbShift(Qt::KeyboardModifiers modifiers) {
    int s = 0;
    if (modifiers & Qt::ShiftModifier) s |= 1;
    if (modifiers & Qt::ControlModifier) s |= 2;
    if (modifiers & Qt::AltModifier) s |= 4;
    return s;
}

int vbKeyCode(int qtKey) {
    // Qt numbers letters and digits by their ASCII codes, so they pass unchanged: A is 65. F1 to
    // F12 run on from 112, so F5 is 116.
    if ((qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) || (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9)) return qtKey;
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F12) return 112 + (qtKey - Qt::Key_F1);
    switch (qtKey) {
    case Qt::Key_Backspace: return 8;
    case Qt::Key_Tab: return 9;
    case Qt::Key_Return:
    case Qt::Key_Enter: return 13;
    case Qt::Key_Shift: return 16;
    case Qt::Key_Control: return 17;
    case Qt::Key_Alt: return 18;
    case Qt::Key_Escape: return 27;
    case Qt::Key_Space: return 32;
    case Qt::Key_PageUp: return 33;
    case Qt::Key_PageDown: return 34;
    case Qt::Key_End: return 35;
    case Qt::Key_Home: return 36;
    case Qt::Key_Left: return 37;
    case Qt::Key_Up: return 38;
    case Qt::Key_Right: return 39;
    case Qt::Key_Down: return 40;
    case Qt::Key_Insert: return 45;
    case Qt::Key_Delete: return 46;
    default: return 0;
    }
}

namespace {
int vbButton(Qt::MouseButton b) {
    switch (b) {
    case Qt::LeftButton: return 1;
    case Qt::RightButton: return 2;
    case Qt::MiddleButton: return 4;
    default: return 0;
    }
}
} // namespace

void TreeView::mousePressEvent(QMouseEvent* event) {
    // The base class goes first, so the handler already sees the selection this press made.
    QTreeWidget::mousePressEvent(event);
    if (MouseDown) {
        auto h = MouseDown;
        h(vbButton(event->button()), vbShift(event->modifiers()), event->position().x(), event->position().y());
    }
}

void TreeView::mouseReleaseEvent(QMouseEvent* event) {
    QTreeWidget::mouseReleaseEvent(event);
    const int button = vbButton(event->button());
    if (MouseUp) {
        auto h = MouseUp;
        h(button, vbShift(event->modifiers()), event->position().x(), event->position().y());
    }
    // Click follows MouseUp and comes from the left button only. The position is not checked, so a
    // release on empty space raises it too.
    if (button == 1 && Click) {
        auto h = Click;
        h();
    }
}

void TreeView::keyPressEvent(QKeyEvent* event) {
    int code = vbKeyCode(event->key());
    int shift = vbShift(event->modifiers());
    if (KeyDown) {
        auto h = KeyDown;
        h(code, shift);
        // A handler that sets the code to 0 takes the key: the tree does not act on it and
        // KeyPress is not raised.
        if (code == 0) {
            event->accept();
            return;
        }
    }
    QTreeWidget::keyPressEvent(event);
    if (KeyPress && !event->text().isEmpty()) {
        // Passes the first UTF-16 unit of the typed text. Keys without text, such as the arrows,
        // raise KeyDown only.
        int ascii = event->text().at(0).unicode();
        auto h = KeyPress;
        h(ascii);
    }
}

void TreeView::keyReleaseEvent(QKeyEvent* event) {
    QTreeWidget::keyReleaseEvent(event);
    if (KeyUp) {
        int code = vbKeyCode(event->key());
        int shift = vbShift(event->modifiers());
        auto h = KeyUp;
        h(code, shift);
    }
}

} // namespace tunedeck::kit
