#pragma once

// The compare tree as a Qt item model: one item per row of the core's tree, six columns
// (structure, left size, left date, copy, right size, right date). The model is the core's
// observer, so rows appear and change as the background work goes on; a listing's rows arrive
// in one insertion.

#include "dirdiff/comparetree.h"

#include <QAbstractItemModel>

namespace kelvo::dirdiff {

class CompareModel : public QAbstractItemModel, public TreeObserver
{
    Q_OBJECT
public:
    enum Column { Structure, LeftSize, LeftDate, Command, RightSize, RightDate, ColumnCount };
    enum Role { StatusRole = Qt::UserRole + 1, PathRole };

    explicit CompareModel(CompareTree &tree, QObject *parent = nullptr);

    Node *node(const QModelIndex &index) const;
    QModelIndex indexOf(const Node *node, int column = 0) const;
    // How a name of the file system is shown: decoded from the locale's encoding, with line
    // breaks and tabs written as \n and \t so that a row stays one line.
    static QString displayName(const std::string &name);

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // The folder image follows the view's expanding and collapsing.
    void setExpanded(const QModelIndex &index, bool expanded);

signals:
    void progressText(const QString &text);
    void comparisonFinished();
    // Rows were added below the top row (the first rows on screen).
    void rowsListed(int count);

private:
    void treeAboutToReset() override;
    void treeReset() override;
    void rowsAboutToBeInserted(Node *parent, int first, int last) override;
    void rowsInserted() override;
    void rowsAboutToBeRemoved(Node *parent, int first, int last) override;
    void rowsRemoved() override;
    void rowChanged(Node *node) override;
    void progressChanged(const std::string &text) override;
    void finished() override;

    CompareTree &m_tree;
    int m_inserting = 0;
};

} // namespace kelvo::dirdiff
