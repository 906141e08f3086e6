#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QTreeWidget>
#include <array>

#include "mytreewidgetitem.h"

// The ten extra fields that the subscriber and key forms share by name.
template <typename Ui>
std::array<QLineEdit*, 10> fieldEdits(Ui* ui)
{
    return {ui->vField1, ui->vField2, ui->vField3, ui->vField4, ui->vField5,
            ui->vField6, ui->vField7, ui->vField8, ui->vField9, ui->vField10};
}

// The captions the database settings gave the tree's extra columns.
template <typename Ui>
void takeFieldCaptions(Ui* ui, const QTreeWidget* tree)
{
    const std::array<QLabel*, 10> labels{ui->lField1, ui->lField2, ui->lField3, ui->lField4, ui->lField5,
                                         ui->lField6, ui->lField7, ui->lField8, ui->lField9, ui->lField10};
    const QTreeWidgetItem* header = tree ? tree->headerItem() : nullptr;
    if (!header)
        return;
    for (int i = 0; i < 10; ++i)
        labels[i]->setText(header->text(ColumnField1 + i));
}
