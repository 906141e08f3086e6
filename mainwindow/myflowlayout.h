#pragma once

#include <QLayout>
#include <QList>

// Lays its items out left to right at their preferred sizes and starts a new
// row where the next item would pass the right edge, so that a narrow window
// wraps the connection bar instead of cutting it off.
class MyFlowLayout : public QLayout
{
public:
    explicit MyFlowLayout(QWidget* parent = nullptr);
    ~MyFlowLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;

    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    // As wide as the widest item, as high as all rows need at that width.
    QSize minimumSize() const override;
    // Everything in one row.
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;

private:
    // Places the items in rect (only when apply); returns the height used.
    int arrange(const QRect& rect, bool apply) const;

    QList<QLayoutItem*> items;
};
