/*
 * Presents the core's node tree to Qt views without copying it: an index carries a Node pointer,
 * and its parent and row are read back from that node. Changes travel the other way: the tree
 * reports them through observer calls, which the model turns into Qt's begin and end calls and
 * signals. Resets, insertions and removals come as pairs, and the second call must follow the
 * first before another change starts. Text, colours and icons are worked out on request in data().
 */
#include "dirdiff/window/comparemodel.h"

#include <QApplication>
#include <QColor>
#include <QFile>
#include <QStyle>

namespace kelvo::dirdiff {

namespace {

QVariant statusColour(Status s)
{
    switch (s) {
    case Status::Empty:
    case Status::Unknown2:
    case Status::Unknown: return QColor(Qt::gray);
    case Status::New: return QColor(0, 0x80, 0); // green
    case Status::Old: return QColor(Qt::blue);
    case Status::Change: return QColor(Qt::red);
    // An invalid variant leaves the view's own text colour in place.
    case Status::Equal: return {};
    }
    return {};
}

// An unknown size gives an empty cell, while a known size of zero is shown as "0".
QString sizeText(const std::optional<uint64_t> &size)
{
    return size ? QString::number(*size) : QString();
}

QString dateText(const std::optional<int64_t> &mtime)
{
    return mtime ? QString::fromStdString(formatDate(*mtime)) : QString();
}

} // namespace

CompareModel::CompareModel(CompareTree &tree, QObject *parent)
    : QAbstractItemModel(parent), m_tree(tree)
{
    // The tree is only referenced, so it must outlive the model; CompareView's destructor deletes
    // the model first.
    m_tree.setObserver(this);
}

// The index holds a raw pointer, so an index kept past a reset or past its row's removal must not
// be passed in.
Node *CompareModel::node(const QModelIndex &index) const
{
    return index.isValid() ? static_cast<Node *>(index.internalPointer()) : nullptr;
}

QModelIndex CompareModel::indexOf(const Node *node, int column) const
{
    if (!node)
        return {};
    // The top row has no parent and sits at row 0. For other rows Node::row has to match the
    // position among the parent's children, or views would address the wrong row.
    return createIndex(node->parent ? node->row : 0, column, const_cast<Node *>(node));
}

QString CompareModel::displayName(const std::string &name)
{
    QString s = QFile::decodeName(QByteArray::fromStdString(name));
    s.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    s.replace(QLatin1Char('\t'), QLatin1String("\\t"));
    s.replace(QLatin1Char('\r'), QLatin1String("\\r"));
    return s;
}

QModelIndex CompareModel::index(int row, int column, const QModelIndex &parent) const
{
    if (column < 0 || column >= ColumnCount || row < 0)
        return {};
    if (!parent.isValid()) {
        Node *top = m_tree.top();
        return top && row == 0 ? createIndex(0, column, top) : QModelIndex();
    }
    Node *p = node(parent);
    if (!p || row >= static_cast<int>(p->children.size()))
        return {};
    // The index points at the child itself, not at its parent, which lets parent() answer without
    // a search.
    return createIndex(row, column, p->children[row].get());
}

QModelIndex CompareModel::parent(const QModelIndex &child) const
{
    const Node *n = node(child);
    if (!n || !n->parent)
        return {};
    // Parents are given in column 0, the one column for which rowCount() reports children.
    return indexOf(n->parent);
}

int CompareModel::rowCount(const QModelIndex &parent) const
{
    if (!parent.isValid())
        return m_tree.top() ? 1 : 0;
    if (parent.column() != 0)
        return 0;
    const Node *n = node(parent);
    return n ? static_cast<int>(n->children.size()) : 0;
}

int CompareModel::columnCount(const QModelIndex &) const { return ColumnCount; }

// A mounted revision may list files without their sizes: the size of a row is asked for
// when the row is first shown, and kept.
static std::optional<uint64_t> shownSize(const Node *n, Side side)
{
    const bool left = side == Side::Left;
    const std::optional<uint64_t> &size = left ? n->leftSize : n->rightSize;
    const std::string &path = n->path(side);
    if (size || path.empty() || !(left ? n->virtLeft : n->virtRight))
        return size;
    const std::optional<EntryStatus> st = entryStatus(path, true, true);
    // Nothing is stored when the lookup fails, so the next request for this cell tries again.
    if (!st)
        return size;
    Node *row = const_cast<Node *>(n); // a value the row leaves to be found later
    (left ? row->leftSize : row->rightSize) = st->size;
    return st->size;
}

QVariant CompareModel::data(const QModelIndex &index, int role) const
{
    const Node *n = node(index);
    if (!n)
        return {};
    const int col = index.column();
    switch (role) {
    case Qt::DisplayRole:
        switch (col) {
        case Structure: return displayName(n->name) + (n->isDirectory ? "/" : "");
        // Directories leave the size and date cells blank and never trigger the size lookup.
        case LeftSize: return n->isDirectory ? QString() : sizeText(shownSize(n, Side::Left));
        case LeftDate: return n->isDirectory ? QString() : dateText(n->leftMtime);
        case RightSize: return n->isDirectory ? QString() : sizeText(shownSize(n, Side::Right));
        case RightDate: return n->isDirectory ? QString() : dateText(n->rightMtime);
        default: return {};
        }
    case Qt::TextAlignmentRole:
        if (col == LeftSize || col == RightSize)
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    case Qt::ForegroundRole:
        // The colour comes from the row's own colour field, not from its status; a row without one
        // is drawn in the default colour.
        return n->colour ? statusColour(*n->colour) : QVariant();
    case Qt::DecorationRole:
        if (col != Structure)
            return {};
        if (!n->isDirectory)
            return QApplication::style()->standardIcon(QStyle::SP_FileIcon);
        // An expanded directory with no rows keeps the closed image.
        return QApplication::style()->standardIcon(
            n->expanded && !n->children.empty() ? QStyle::SP_DirOpenIcon
                                                : QStyle::SP_DirClosedIcon);
    case Qt::ToolTipRole: {
        QString tip;
        if (!n->leftFull.empty())
            tip += QFile::decodeName(QByteArray::fromStdString(n->leftFull));
        if (!n->rightFull.empty())
            tip += (tip.isEmpty() ? "" : "\n") +
                   QFile::decodeName(QByteArray::fromStdString(n->rightFull));
        if (!n->note.empty())
            tip += "\n" + QString::fromStdString(n->note);
        return tip;
    }
    case StatusRole: return QString::fromLatin1(statusName(n->status));
    // The left path is preferred; the right one is returned only for a row that has no left path.
    case PathRole: return QString::fromStdString(n->leftFull.empty() ? n->rightFull : n->leftFull);
    default: return {};
    }
}

QVariant CompareModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    // The titles follow the order of the Column enum, and ColumnCount bounds the lookup, so a new
    // column needs its title here too.
    static const char *const titles[] = {"Structure", "Size", "Date", "Copy", "Size", "Date"};
    return section >= 0 && section < ColumnCount ? QString::fromLatin1(titles[section])
                                                 : QVariant();
}

Qt::ItemFlags CompareModel::flags(const QModelIndex &index) const
{
    return index.isValid() ? Qt::ItemIsEnabled : Qt::NoItemFlags;
}

void CompareModel::setExpanded(const QModelIndex &index, bool expanded)
{
    Node *n = node(index);
    // Stopping when nothing changes avoids a needless repaint of the icon.
    if (!n || n->expanded == expanded)
        return;
    n->expanded = expanded;
    const QModelIndex i = indexOf(n);
    emit dataChanged(i, i, {Qt::DecorationRole});
}

void CompareModel::treeAboutToReset() { beginResetModel(); }
void CompareModel::treeReset() { endResetModel(); }

void CompareModel::rowsAboutToBeInserted(Node *parent, int first, int last)
{
    // Both ends are included, so first 0 and last 4 make 5 rows. The count is kept because
    // rowsInserted() gets no arguments.
    m_inserting = last - first + 1;
    beginInsertRows(indexOf(parent), first, last);
}

void CompareModel::rowsInserted()
{
    endInsertRows();
    // Sent after endInsertRows(), so that a receiver already finds the new rows in the model.
    emit rowsListed(m_inserting);
    m_inserting = 0;
}

void CompareModel::rowsAboutToBeRemoved(Node *parent, int first, int last)
{
    beginRemoveRows(indexOf(parent), first, last);
}

void CompareModel::rowsRemoved() { endRemoveRows(); }

void CompareModel::rowChanged(Node *node)
{
    // No roles are named, which tells views that text, colour and icon may all have changed across
    // the row.
    emit dataChanged(indexOf(node, 0), indexOf(node, ColumnCount - 1));
}

void CompareModel::progressChanged(const std::string &text)
{
    emit progressText(QFile::decodeName(QByteArray::fromStdString(text)));
}

void CompareModel::finished() { emit comparisonFinished(); }

} // namespace kelvo::dirdiff
