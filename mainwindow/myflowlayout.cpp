/*
 * Wraps the connection bar's groups into rows. The layout owns its items in a list, places each at
 * its size hint from left to right, and starts a new row where the next item would pass the right
 * edge. arrange both measures and places, so heightForWidth, minimumSize and setGeometry break
 * rows at the same points. Items reporting isEmpty take neither space nor gaps.
 */
#include "myflowlayout.h"

#include <QWidget>

MyFlowLayout::MyFlowLayout(QWidget* parent) : QLayout(parent) {}

MyFlowLayout::~MyFlowLayout()
{
    // takeAt returns null once the list is empty, which ends the loop; each item is deleted
    // because the layout owns it.
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void MyFlowLayout::addItem(QLayoutItem* item)
{
    items.append(item);
}

int MyFlowLayout::count() const
{
    return items.size();
}

QLayoutItem* MyFlowLayout::itemAt(int index) const
{
    // value() gives null for an index out of range, which ends QLayout's iteration.
    return items.value(index);
}

QLayoutItem* MyFlowLayout::takeAt(int index)
{
    return index >= 0 && index < items.size() ? items.takeAt(index) : nullptr;
}

Qt::Orientations MyFlowLayout::expandingDirections() const
{
    // No expanding direction: the layout never asks for more room than its items' hints.
    return {};
}

bool MyFlowLayout::hasHeightForWidth() const
{
    return true;
}

int MyFlowLayout::heightForWidth(int width) const
{
    // With apply false, arrange only measures; the zero height of the rect is never read.
    return arrange(QRect(0, 0, width, 0), false);
}

QSize MyFlowLayout::minimumSize() const
{
    QSize widest;
    for (const QLayoutItem* item : items)
        if (!item->isEmpty())
            widest = widest.expandedTo(item->minimumSize().expandedTo(item->sizeHint()));
    const QMargins m = contentsMargins();
    const int width = widest.width() + m.left() + m.right();
    return QSize(width, heightForWidth(width));
}

QSize MyFlowLayout::sizeHint() const
{
    int width = 0;
    int height = 0;
    for (const QLayoutItem* item : items) {
        if (item->isEmpty())
            continue;
        if (width > 0)
            width += spacing();
        width += item->sizeHint().width();
        height = qMax(height, item->sizeHint().height());
    }
    const QMargins m = contentsMargins();
    return QSize(width + m.left() + m.right(), height + m.top() + m.bottom());
}

void MyFlowLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int MyFlowLayout::arrange(const QRect& rect, bool apply) const
{
    const QRect area = rect.marginsRemoved(contentsMargins());
    // A negative spacing counts as no gap.
    const int gap = qMax(spacing(), 0);
    int y = area.y();
    int row = 0;
    while (row < items.size()) {
        // Take items into the row while they fit; the first always does.
        int end = row;
        int width = 0;
        int height = 0;
        for (; end < items.size(); ++end) {
            const QLayoutItem* item = items.at(end);
            if (item->isEmpty())
                continue;
            const QSize hint = item->sizeHint();
            const int next = width > 0 ? width + gap + hint.width() : hint.width();
            // The first item of a row is taken even when it is wider than the area, so the loop
            // always moves forward.
            if (width > 0 && next > area.width())
                break;
            width = next;
            height = qMax(height, hint.height());
        }
        if (apply) {
            int x = area.x();
            for (int i = row; i < end; ++i) {
                QLayoutItem* item = items.at(i);
                if (item->isEmpty())
                    continue;
                // Every item in a row gets the height of the row's tallest item.
                item->setGeometry(QRect(x, y, item->sizeHint().width(), height));
                x += item->sizeHint().width() + gap;
            }
        }
        // A row of only empty items adds no height.
        if (height > 0)
            y += height + gap;
        row = end;
    }
    const QMargins m = contentsMargins();
    // The last row's trailing gap is dropped. Example: two rows 20 high with gap 6 give y -
    // area.y() = 52, so the height is 46 plus margins; with no visible items, only the margins are
    // left.
    return qMax(y - gap - area.y(), 0) + m.top() + m.bottom();
}
