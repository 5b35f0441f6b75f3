#include "app/ObjectsTab.h"

#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QToolBar>
#include <QVBoxLayout>

namespace kt::app {

namespace {
QLabel *bold(const QString &text, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    QFont f = l->font();
    f.setBold(true);
    l->setFont(f);
    return l;
}

QToolBar *bar(QWidget *parent, const QList<QAction *> &actions)
{
    auto *tb = new QToolBar(parent);
    tb->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    tb->addActions(actions);
    return tb;
}

QAction *command(QObject *parent, const QString &caption, QStyle::StandardPixmap icon, QWidget *styleOf)
{
    auto *a = new QAction(styleOf->style()->standardIcon(icon), caption, parent);
    a->setEnabled(false);  // wired by the object editor
    return a;
}
} // namespace

ObjectsTab::ObjectsTab(ObjectsTabData *data, QWidget *parent) : QWidget(parent), m_data(data)
{
    setObjectName(QStringLiteral("ObjectsTab"));
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(4, 4, 4, 4);

    auto *header = new QHBoxLayout;
    subjectName = bold({}, this);
    subjectInn = bold({}, this);
    subjectOgrn = bold({}, this);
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
    auto *vdPage = new QWidget;
    {
        auto *l = new QVBoxLayout(vdPage);
        vdAdd = command(this, QStringLiteral("Добавить"), QStyle::SP_FileDialogNewFolder, this);
        vdDelete = command(this, QStringLiteral("Удалить"), QStyle::SP_TrashIcon, this);
        vdObjects = command(this, QStringLiteral("Oбъекты"), QStyle::SP_DirIcon, this);
        l->addWidget(bar(vdPage, {vdAdd, vdDelete}));
        vdModel = new MemTableModel(&data->Table_join,
                                    {{QStringLiteral("id_type_law"), QStringLiteral("Тип"), true},
                                     {QStringLiteral("name"), QStringLiteral("Ведомственная классификация"), true}},
                                    this);
        vdGrid = makeGrid(vdPage, QStringLiteral("vdGrid"), vdModel);
        vdGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
        l->addWidget(vdGrid, 1);
        l->addWidget(bar(vdPage, {vdObjects}));
        auto *m = new MemTableModel(&data->MemTable_vd_Objects,
                                    {{QStringLiteral("id_object"), QStringLiteral("№"), true},
                                     {QStringLiteral("name"), QStringLiteral("Наименование объекта"), true},
                                     {QStringLiteral("adr_MO"), QStringLiteral("Населенный пункт"), true},
                                     {QStringLiteral("adr_street"), QStringLiteral("Улица"), true},
                                     {QStringLiteral("adr_building"), QStringLiteral("№ дома"), true}},
                                    this);
        vdObjectsGrid = makeGrid(vdPage, QStringLiteral("vdObjectsGrid"), m);
        vdObjectsGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
        l->addWidget(vdObjectsGrid, 1);
    }
    auto *objPage = new QWidget;
    {
        auto *l = new QVBoxLayout(objPage);
        objAdd = command(this, QStringLiteral("Добавить"), QStyle::SP_FileDialogNewFolder, this);
        objDelete = command(this, QStringLiteral("Удалить"), QStyle::SP_TrashIcon, this);
        objEdit = command(this, QStringLiteral("Редактировать"), QStyle::SP_FileDialogDetailedView, this);
        auto *tb = bar(objPage, {objAdd, objDelete, objEdit});
        objectsNavigator = new Navigator(tb, &data->Mem_objects);
        tb->addSeparator();
        tb->addWidget(objectsNavigator);
        l->addWidget(tb);
        objectsModel = new MemTableModel(&data->Mem_objects,
                                         {{QStringLiteral("id_object"), QStringLiteral("№"), true},
                                          {QStringLiteral("name"), QStringLiteral("Наименование объекта"), true},
                                          {QStringLiteral("OKVED_object"), QStringLiteral("ОКВЭД"), true},
                                          {QStringLiteral("code_ter"), QStringLiteral("Код региона"), true},
                                          {QStringLiteral("OKATO"), QString(), true},
                                          {QStringLiteral("oktmo"), QStringLiteral("ОКТМО"), true},
                                          {QStringLiteral("dist_name"), QStringLiteral("Муниципальное образование"), true},
                                          {QStringLiteral("adr_MO"), QStringLiteral("Населенный пункт"), true},
                                          {QStringLiteral("adr_street"), QStringLiteral("Улица"), true},
                                          {QStringLiteral("adr_building"), QStringLiteral("№ дома"), true},
                                          {QStringLiteral("adr_index"), QStringLiteral("Индекс"), true},
                                          {QStringLiteral("Soc"), QStringLiteral("Высокая гигиеническая значимость"), false, true}},
                                         this);
        objectsGrid = makeGrid(objPage, QStringLiteral("objectsGrid"), objectsModel);
        for (int hidden : {4, 5, 6, 10})
            objectsGrid->setColumnHidden(hidden, true);
        l->addWidget(objectsGrid, 1);
    }
    PageControlLeft->addTab(vdPage, QStringLiteral("Виды деятельности"));
    PageControlLeft->addTab(objPage, QStringLiteral("Объекты"));
    PageControlLeft->tabBar()->setTabVisible(0, false);
    PageControlLeft->setCurrentIndex(1);

    // Right: violations, inspections, population.
    PageControlRight = new GuardedTabWidget(splitter);
    PageControlRight->setObjectName(QStringLiteral("PageControlRight"));
    auto *violPage = new QWidget;
    {
        auto *l = new QVBoxLayout(violPage);
        violationsSplitter = new QSplitter(Qt::Vertical, violPage);
        activityTypeBar = new QWidget(violationsSplitter);
        auto *al = new QVBoxLayout(activityTypeBar);
        al->setContentsMargins(0, 0, 0, 0);
        linkAdd = command(this, QStringLiteral("Добавить"), QStyle::SP_FileDialogNewFolder, this);
        linkDelete = command(this, QStringLiteral("Удалить"), QStyle::SP_TrashIcon, this);
        al->addWidget(bar(activityTypeBar, {linkAdd, linkDelete}));
        linksModel = new MemTableModel(&data->Table_join,
                                       {{QStringLiteral("id_type_law"), QStringLiteral("Тип"), true},
                                        {QStringLiteral("name"), QStringLiteral("Ведомственная классификация"), true}},
                                       this);
        linksGrid = makeGrid(activityTypeBar, QStringLiteral("linksGrid"), linksModel);
        linksGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
        linksGrid->horizontalHeader()->setStretchLastSection(true);
        al->addWidget(linksGrid, 1);
        auto *lower = new QWidget(violationsSplitter);
        auto *ll = new QVBoxLayout(lower);
        ll->setContentsMargins(0, 0, 0, 0);
        violationsNavigator = new Navigator(lower, &data->Table_statistic_voilations);
        ll->addWidget(violationsNavigator, 0, Qt::AlignLeft);
        auto *vm = new MemTableModel(&data->Table_statistic_voilations,
                                     {{QStringLiteral("short_name"), QStringLiteral("Cтатьи законодательства"), true},
                                      {QStringLiteral("number_of_voilations"), QStringLiteral("Количество нарушений")},
                                      {QStringLiteral("chk"), QStringLiteral(" "), false, true}},
                                     this);
        violationsGrid = makeGrid(lower, QStringLiteral("violationsGrid"), vm);
        violationsGrid->setColumnHidden(2, true);
        violationsGrid->horizontalHeader()->setStretchLastSection(true);
        ll->addWidget(violationsGrid, 1);
        l->addWidget(violationsSplitter);
    }
    auto *inspPage = new QWidget;
    {
        auto *l = new QVBoxLayout(inspPage);
        auto *form = new QFormLayout;
        lastInspectionDate = new QLineEdit(inspPage);
        inspectionsCount = new QLineEdit(inspPage);
        labTests = new QLineEdit(inspPage);
        labViolations = new QLineEdit(inspPage);
        form->addRow(QStringLiteral("Дата последней проверки"), lastInspectionDate);
        form->addRow(QStringLiteral("Количество проверок за последние 3 года"), inspectionsCount);
        form->addRow(QStringLiteral("Количество лабораторных исследований"), labTests);
        form->addRow(QStringLiteral("Количество исследований с нарушениями"), labViolations);
        l->addLayout(form);
        licenseGrid = makeGrid(inspPage, QStringLiteral("licenseGrid"),
                               new MemTableModel(&data->Mem_data_license,
                                                 {{QStringLiteral("date_license"), QStringLiteral("Дата")},
                                                  {QStringLiteral("number_license"), QStringLiteral("Номер")},
                                                  {QStringLiteral("comment_license"), QStringLiteral("Комментарий")}},
                                                 this));
        rulingGrid = makeGrid(inspPage, QStringLiteral("rulingGrid"),
                              new MemTableModel(&data->Mem_data_ruling,
                                                {{QStringLiteral("date_ruling"), QStringLiteral("Дата")},
                                                 {QStringLiteral("number_ruling"), QStringLiteral("Номер")},
                                                 {QStringLiteral("comment_ruling"), QStringLiteral("Комментарий")}},
                                                this));
        for (QTableView *g : {licenseGrid, rulingGrid})
            g->horizontalHeader()->setStretchLastSection(true);
        l->addWidget(licenseGrid, 1);
        l->addWidget(rulingGrid, 1);
    }
    auto *popPage = new QWidget;
    {
        auto *grid = new QGridLayout(popPage);
        const QStringList labels = {QStringLiteral("Работающие"), QStringLiteral("Потребители услуг"),
                                    QStringLiteral("Производство непродовольственной продукции"),
                                    QStringLiteral("Потребители непродовольственной продукции"),
                                    QStringLiteral("Производство пищевой продукции"),
                                    QStringLiteral("Потребители пищевой продукции"), QStringLiteral("Почва"),
                                    QStringLiteral("Вода"), QStringLiteral("Воздух")};
        for (int i = 0; i < labels.size(); ++i) {
            auto *e = new QLineEdit(popPage);
            populationEditors << e;
            grid->addWidget(new QLabel(labels.at(i), popPage), i, 0);
            grid->addWidget(e, i, 1);
            if (i == 0 || i == 1 || i == 2 || i == 4) {
                auto *b = new QPushButton(QStringLiteral("..."), popPage);
                b->setFixedWidth(28);
                b->setEnabled(false);
                calculatorButtons << b;
                grid->addWidget(b, i, 2);
            }
        }
        refProduct = new QLineEdit(popPage);
        refFood = new QLineEdit(popPage);
        refProduct->setReadOnly(true);
        refFood->setReadOnly(true);
        grid->addWidget(refProduct, 2, 3);
        grid->addWidget(refFood, 4, 3);
        grid->setRowStretch(labels.size(), 1);
    }
    PageControlRight->addTab(violPage, QStringLiteral("Нарушения статей законодательства"));
    PageControlRight->addTab(inspPage, QStringLiteral("Информация о проверках"));
    PageControlRight->addTab(popPage, QStringLiteral("Население под воздействием"));
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 2);

    connect(data, &ObjectsTabData::editorsEnabled, this, &ObjectsTab::setEditorsEnabled);
    connect(data, &ObjectsTabData::violationsControlsEnabled, this, [this](bool on) {
        violationsNavigator->setEnabled(on);
        violationsGrid->setEnabled(on);
    });
    connect(data, &ObjectsTabData::activityTypeChromeShown, this, [this](bool shown) {
        activityTypeBar->setVisible(shown);
    });
    setEditorsEnabled(false);
    violationsNavigator->setEnabled(false);
    violationsGrid->setEnabled(false);
}

void ObjectsTab::setEditorsEnabled(bool on)
{
    for (QLineEdit *e : {lastInspectionDate, inspectionsCount, labTests, labViolations})
        e->setEnabled(on);
    for (QLineEdit *e : std::as_const(populationEditors))
        e->setEnabled(on);
    refProduct->setEnabled(on);
    refFood->setEnabled(on);
    // Calculator buttons and the link commands are enabled once their
    // windows are wired; until then they stay off.
    linksGrid->setEnabled(on);
}

void ObjectsTab::setLawTypes(const QList<QPair<QVariant, QString>> &types)
{
    linksModel->column(0).pickList = types;
    vdModel->column(0).pickList = types;
}

void ObjectsTab::showSubject(const QString &name, const QString &inn, const QString &ogrn)
{
    subjectName->setText(name);
    subjectInn->setText(inn);
    subjectOgrn->setText(ogrn);
}

} // namespace kt::app
