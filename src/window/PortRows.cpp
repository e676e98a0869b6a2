#include "window/PortRows.h"

#include "linecontrol/SerialPorts.h"

#include <QApplication>
#include <QComboBox>
#include <QStandardItemModel>
#include <QStyle>
#include <QTextDocument>

#include <algorithm>

namespace {

// Shown as written: a port's text may come from a server on the network, and a tooltip renders
// what looks like markup. Nor may it be wider than a screen: a value too long for a line is cut,
// and a long line is wrapped, as Qt wraps a rich text tooltip.
QString PlainTip(const std::string& text) {
    constexpr qsizetype LongestWord = 48;
    constexpr qsizetype LongestLine = 80;
    QString tip;
    for (const QString& word : QString::fromStdString(text).split(' ')) {
        QString kept = word;
        for (const QString& part : word.split('\n')) {
            if (part.size() > LongestWord) {
                qsizetype cut = LongestWord - 1;
                if (part[cut - 1].isHighSurrogate()) {
                    --cut;
                }
                kept.replace(part, part.left(cut) + QChar(0x2026));
            }
        }
        tip += (tip.isEmpty() ? "" : " ") + kept;
    }
    const bool longLine = std::ranges::any_of(
        tip.split('\n'), [](const QString& line) { return line.size() > LongestLine; });
    return Qt::mightBeRichText(tip) || longLine
               ? Qt::convertFromPlainText(tip, Qt::WhiteSpaceNormal)
               : tip;
}

} // namespace

void PortRows::Fill(QComboBox& list, const std::vector<PortItem>& items) {
    while (list.count() > static_cast<int>(ComPortBases.size())) {
        list.removeItem(list.count() - 1);
    }
    auto* rows = qobject_cast<QStandardItemModel*>(list.model());
    for (std::size_t index = 0; index < items.size(); ++index) {
        const PortItem& port = items[index];
        const auto row = static_cast<int>(index);
        if (row >= list.count()) {
            list.addItem(QString::fromStdString(port.text));
            list.setItemData(row, list.itemData(0, Qt::SizeHintRole), Qt::SizeHintRole);
        }
        Q_ASSERT(list.itemText(row) == QString::fromStdString(port.text));
        // Marked in the list itself, so that a port named as this machine's ("COM 1") but
        // served on the network can never be taken for the machine's.
        const bool network = !port.network.empty();
        list.setItemData(row,
                         network ? list.style()->standardIcon(QStyle::SP_DriveNetIcon) : QIcon(),
                         Qt::DecorationRole);
        list.setItemData(row,
                         network
                             ? QVariant(QString::fromStdString(port.text) + tr(", on the network"))
                             : QVariant(),
                         Qt::AccessibleTextRole);
        if (!port.tooltip.empty()) {
            list.setItemData(row, PlainTip(port.tooltip), Qt::ToolTipRole);
        }
        rows->item(row)->setEnabled(Selectable(port));
    }
}

void PortRows::ShowRoutes(QComboBox& list, const std::vector<PortItem>& items,
                          bool registersReachable,
                          const std::function<bool(const PortItem&)>& kept) {
    for (std::size_t index = 0; index < items.size(); ++index) {
        const PortItem& port = items[index];
        list.setItemData(
            static_cast<int>(index),
            PlainTip(RouteTooltip(port, RouteOf(port, registersReachable), kept(port))),
            Qt::ToolTipRole);
    }
}
