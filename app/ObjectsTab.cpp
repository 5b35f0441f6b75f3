/*
 * Builds the page that shows one subject: a header line with its name, ИНН and ОГРН above a
 * splitter with a page control on each side. Every page is made from the same stored context, so
 * they share one set of datasets. The constructor does all the building, and afterwards only the
 * three header labels are written from here, through showSubject.
 */
#include "app/ObjectsTab.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace kt::app {

namespace {
// Makes a header value label: the font is copied, made bold and set back, and the text can be
// selected with the mouse for copying.
QLabel *bold(QWidget *parent)
{
    auto *l = new QLabel(parent);
    QFont f = l->font();
    f.setBold(true);
    l->setFont(f);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return l;
}
} // namespace

ObjectsTab::ObjectsTab(const kt::reg::ObjectsContext &context, QWidget *parent) : QWidget(parent), m_ctx(context)
{
    setObjectName(QStringLiteral("ObjectsTab"));
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(4, 4, 4, 4);

    auto *header = new QHBoxLayout;
    subjectName = bold(this);
    subjectInn = bold(this);
    subjectOgrn = bold(this);
    header->addWidget(new QLabel(QStringLiteral("Субьект:"), this));
    header->addWidget(subjectName, 1);
    header->addWidget(new QLabel(QStringLiteral("ИНН:"), this));
    header->addWidget(subjectInn);
    header->addSpacing(16);
    header->addWidget(new QLabel(QStringLiteral("ОГРН:"), this));
    header->addWidget(subjectOgrn);
    root->addLayout(header);

    splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setObjectName(QStringLiteral("Splitter"));
    root->addWidget(splitter, 1);

    // Left: the activity-type page (tab hidden) and the objects page.
    PageControlLeft = new GuardedTabWidget(splitter);
    PageControlLeft->setObjectName(QStringLiteral("PageControlLeft"));
    // The pages are created without a parent; addTab hands each one to its page control, which
    // then owns it.
    m_activityType = new kt::reg::ActivityTypePage(m_ctx);
    m_objectsPage = new kt::reg::ObjectsPage(m_ctx);
    PageControlLeft->addTab(m_activityType, QStringLiteral("Виды деятельности"));
    PageControlLeft->addTab(m_objectsPage, QStringLiteral("Объекты"));
    // The tab is hidden and not removed, so the objects page keeps index 1, which the next line
    // selects.
    PageControlLeft->tabBar()->setTabVisible(0, false);
    PageControlLeft->setCurrentIndex(1);
    objectsGrid = m_objectsPage->grid();

    // Right: violations, inspections, population.
    PageControlRight = new GuardedTabWidget(splitter);
    PageControlRight->setObjectName(QStringLiteral("PageControlRight"));
    m_violations = new kt::reg::ViolationsPage(m_ctx);
    m_inspections = new kt::reg::InspectionsPage(m_ctx);
    m_population = new kt::reg::PopulationPage(m_ctx);
    PageControlRight->addTab(m_violations, QStringLiteral("Нарушения статей законодательства"));
    PageControlRight->addTab(m_inspections, QStringLiteral("Информация о проверках"));
    PageControlRight->addTab(m_population, QStringLiteral("Население под воздействием"));
    // Qt weighs these factors with the initial sizes of the two sides, so 3 and 2 favour the left
    // side without fixing a 3:2 ratio.
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 2);
}

// Replaces only the header texts and leaves the pages' datasets alone; an empty string blanks its
// label.
void ObjectsTab::showSubject(const QString &name, const QString &inn, const QString &ogrn)
{
    subjectName->setText(name);
    subjectInn->setText(inn);
    subjectOgrn->setText(ogrn);
}

} // namespace kt::app
