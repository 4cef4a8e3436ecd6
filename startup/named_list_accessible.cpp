// A drop-down list's accessible interface with the list's accessible name as
// its name; see named_list_accessible.h.
#include "startup/named_list_accessible.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>

namespace fw {

namespace {

// Name and Value are answered here, other text kinds by QAccessibleWidget. NamedListFactory
// creates the object only after its own cast to QComboBox has succeeded, and the static_cast in
// list() relies on that.
class NamedListAccessible : public QAccessibleWidget {
 public:
  explicit NamedListAccessible(QComboBox* list) : QAccessibleWidget(list, QAccessible::ComboBox) {}

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name) return list()->accessibleName();
    if (t == QAccessible::Value) return list()->currentText();
    return QAccessibleWidget::text(t);
  }

  // The one child is the list of entries, as with Qt's own interface.
  int childCount() const override { return 1; }
  QAccessibleInterface* child(int index) const override {
    return index == 0 ? QAccessible::queryAccessibleInterface(list()->view()) : nullptr;
  }
  // Compared by the object behind the interface; a null child or any other object gives -1.
  int indexOfChild(const QAccessibleInterface* child) const override {
    return child && child->object() == list()->view() ? 0 : -1;
  }

  QStringList actionNames() const override {
    return QStringList{showMenuAction(), pressAction()} + QAccessibleWidget::actionNames();
  }
  void doAction(const QString& action) override {
    if (action == showMenuAction() || action == pressAction()) {
      list()->showPopup();
      return;
    }
    QAccessibleWidget::doAction(action);
  }

 private:
  QComboBox* list() const { return static_cast<QComboBox*>(widget()); }
};

QAccessibleInterface* NamedListFactory(const QString& className, QObject* object) {
  // Qt offers the class names up the inheritance chain, so a subclass of QComboBox arrives here
  // under this name too.
  if (className != QLatin1String("QComboBox")) return nullptr;
  auto* list = qobject_cast<QComboBox*>(object);
  // A null answer lets Qt go on to other factories and then to its own interface.
  if (!list || list->isEditable() || list->accessibleName().isEmpty()) return nullptr;
  return new NamedListAccessible(list);
}

}  // namespace

void InstallNamedListAccessible() {
  // The initialiser of a static local runs once, so repeated calls do not register the factory
  // again.
  static const bool installed = [] {
    QAccessible::installFactory(NamedListFactory);
    return true;
  }();
  (void)installed;
}

}  // namespace fw
