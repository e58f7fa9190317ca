// The original's tree control: nodes with a unique string key, a text, a tag and an image
// key, kept in two orders — the collection order (the order they were added, which the
// nodes collection walks) and the display order (each node's children, sorted by text when
// that node is Sorted). Label editing goes through BeforeLabelEdit / AfterLabelEdit, either
// of which can refuse; AfterLabelEdit may start the edit again.
//
// As with the kit's other controls, selecting a node from code runs Click once when the
// selection changes; a user's click runs Click, keys run KeyDown / KeyPress / KeyUp and
// mouse buttons MouseDown / MouseUp, with the original's key codes and button numbers.
#pragma once

#include <QIcon>
#include <QTreeWidget>

#include <functional>
#include <map>
#include <stdexcept>
#include <vector>

namespace tunedeck::kit {

class TreeView;

// Adding a node whose key is already in use, or under a parent key that does not exist.
class TreeKeyError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TreeNode : public QTreeWidgetItem {
public:
    const QString& key() const { return key_; }
    QString text() const { return QTreeWidgetItem::text(0); }
    // Text = s: a Sorted parent places the node again among its children.
    void setText(const QString& text);
    const QString& tag() const { return tag_; }
    void setTag(const QString& tag) { tag_ = tag; }
    const QString& image() const { return image_; }
    void setImage(const QString& imageKey);
    bool sorted() const { return sorted_; }
    // Sorted = True sorts the children by text now and keeps them sorted.
    void setSorted(bool sorted);
    TreeNode* parentNode() const { return static_cast<TreeNode*>(QTreeWidgetItem::parent()); }
    int childCount() const { return QTreeWidgetItem::childCount(); }
    // Children in display order.
    TreeNode* childNode(int index) const { return static_cast<TreeNode*>(child(index)); }
    std::vector<TreeNode*> children() const;
    TreeView* tree() const;

private:
    friend class TreeView;
    TreeNode(const QString& key, const QString& text, const QString& image);
    QString key_;
    QString tag_;
    QString image_;
    bool sorted_ = false;
};

class TreeView : public QTreeWidget {
    Q_OBJECT
public:
    explicit TreeView(QWidget* parent = nullptr);
    ~TreeView() override;

    // Events. Key codes are the original's (46 Delete, 13 Enter, 65 'A' …); shift holds 1
    // Shift, 2 Ctrl, 4 Alt. A KeyDown handler that writes 0 into the key code swallows the
    // key. Buttons: 1 left, 2 right, 4 middle.
    std::function<void()> Click;
    std::function<void(int& keyCode, int& shift)> KeyDown;
    std::function<void(int& keyCode, int& shift)> KeyUp;
    std::function<void(int& keyAscii)> KeyPress;
    std::function<void(int button, int shift, double x, double y)> MouseDown;
    std::function<void(int button, int shift, double x, double y)> MouseUp;
    // Cancel = 1 refuses the edit.
    std::function<void(int& cancel)> BeforeLabelEdit;
    // Cancel = 1 refuses the new text; the node keeps its old one.
    std::function<void(int& cancel, QString& newString)> AfterLabelEdit;

    // The image list: image keys to pictures.
    void setImageList(std::map<QString, QIcon> images);
    QIcon imageFor(const QString& key) const;

    // Nodes.Add: a top-level node when `relativeKey` is empty, else the last child of the node
    // with that key (a Sorted parent places it by text). Throws TreeKeyError for a key in use,
    // an empty key or an unknown parent.
    TreeNode* add(const QString& relativeKey, const QString& key, const QString& text,
                  const QString& image = {});
    TreeNode* node(const QString& key) const;
    bool contains(const QString& key) const { return node(key) != nullptr; }
    int nodeCount() const { return static_cast<int>(nodes_.size()); }
    // The nodes collection, in the order of adding.
    const std::vector<TreeNode*>& nodes() const { return nodes_; }
    // Top-level nodes in display order.
    std::vector<TreeNode*> roots() const;
    // Removes the node and all its descendants. Removing the selected node (or an ancestor
    // of it) leaves no node selected; nothing runs.
    void remove(TreeNode* node);
    void remove(const QString& key);
    // Removes every node; nothing runs.
    void clearNodes();

    // Sorted of the top level.
    bool rootSorted() const { return rootSorted_; }
    void setRootSorted(bool sorted);

    TreeNode* selectedNode() const;
    // SelectedItem = node from code (nullptr clears it): Click runs once when it changes.
    void setSelectedNode(TreeNode* node);
    // Expands the node's ancestors and scrolls it into view.
    void ensureVisible(TreeNode* node);

    // StartLabelEdit on the selected node: BeforeLabelEdit runs and may refuse; otherwise
    // the node's text opens for editing. Started from inside AfterLabelEdit, the edit opens
    // again once that handler has returned.
    void startLabelEdit();
    bool labelEditing() const { return editing_ != nullptr; }
    // Ends the open edit as if the user confirmed `text` (what the editor does on Enter).
    // False when no edit is open.
    bool commitLabelEdit(const QString& text);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;

private:
    friend class TreeNode;
    friend class TreeEditDelegate;
    void placeSorted(TreeNode* node);
    void sortChildrenOf(QTreeWidgetItem* parent);
    bool parentSorted(const TreeNode* node) const;
    void forget(TreeNode* node);
    void finishEdit(TreeNode* node, const QString& text);
    void openEditor(TreeNode* node);

    std::vector<TreeNode*> nodes_;
    std::map<QString, TreeNode*> byKey_;
    std::map<QString, QIcon> images_;
    bool rootSorted_ = false;
    bool programChange_ = false;
    TreeNode* editing_ = nullptr;
    bool inAfterEdit_ = false;
    bool restartEdit_ = false;
};

// The original's key code for a Qt key (0 for keys it has none for).
int vbKeyCode(int qtKey);
// The original's shift mask (1 Shift, 2 Ctrl, 4 Alt) for Qt modifiers.
int vbShift(Qt::KeyboardModifiers modifiers);

} // namespace tunedeck::kit
