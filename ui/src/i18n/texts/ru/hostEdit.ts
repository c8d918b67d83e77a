// Texts of the host drawer, the host dialogs and the group editor (namespaces hosts and colors), in Russian.
import type { Shape } from "../shape";
import type { hostEdit as en, colors as colorsEn } from "../en/hostEdit";

export const hostEdit: Shape<typeof en> = {
  newGroupName: "Новая группа",
  look: {
    title: "ОС и цвет · {alias}", description: "Плитка на карточке и точка на вкладке терминала. Только внешний вид.",
    tileColor: "Цвет плитки", osColor: "Цвет операционной системы",
  },
  theme: { title: "Тема терминала · {alias}", description: "Только для этого хоста. Остальные используют тему по умолчанию из настроек." },
  group: {
    nameRequired: "Введите название.", nameTaken: "Группа с таким названием уже есть.",
    hostMoved: "Хост {alias} теперь в группе «{group}»", created: "Группа «{group}» создана", title: "Группа",
    newTitle: "Новая группа", assignHint: "Хост {alias} сразу попадёт в неё.",
    hint: "Группы собирают хосты на странице «Хосты»; ~/.ssh/config не меняется.", name: "Название", color: "Цвет",
    colorLabel: "Цвет группы", accentColor: "Акцентный цвет", deleteTitle: "Удалить группу «{group}»?",
    deleteWithHosts: "{count} останутся на месте, просто без группы. Хосты в ~/.ssh/config не затрагиваются.",
    deleteEmpty: "В группе нет хостов. ~/.ssh/config не затрагивается.", delete: "Удалить группу",
  },
  meta: {
    customColor: "Свой цвет", os: "Операционная система", auto: "Автоматически", guessed: "по имени: {os}",
    unknown: "не определена", themeGroup: "Темы терминала", autoShort: "авто", defaultTheme: "По умолчанию",
    currentTheme: "Сейчас: {name}", group: "Группа", noGroup: "Без группы", theme: "Тема терминала", tags: "Метки",
    tagsHint: "Через запятую. Показываются на карточке вместо адреса, по ним работает поиск.", collapse: "Свернуть",
    choose: "Выбрать", osGuessed: "{os} (по имени хоста)", osNone: "Не задана", tileColor: "Цвет плитки",
    notes: "Заметки", notesPlaceholder: "Что здесь работает, к кому обращаться, как перезапустить…",
  },
  drawer: {
    discardTitle: "Закрыть без сохранения?",
    discardText: "Изменения хоста ещё не записаны в ~/.ssh/config и не сохранены в приложении — они пропадут.",
    keepEditing: "Продолжить правку", discard: "Отменить изменения", nameRequired: "Введите имя хоста.",
    nameRequiredDetail: "Нужно хотя бы одно имя без * и ? — по нему хост и вызывают: ssh имя.",
    removed: "Хост {alias} удалён из ~/.ssh/config", added: "Хост {alias} добавлен", saved: "Хост {alias} сохранён",
    newTitle: "Новый хост", host: "Хост", metaTitle: "Группа и внешний вид",
    metaDescription: "Хранится в приложении (и синхронизируется), а не в ~/.ssh/config.",
    fromInclude: "задан во включённом файле", reading: "Читаем ~/.ssh/config…",
    blockRemoved: "Блок хоста удалён из черновика",
    blockRemovedHint: "Сохраните, чтобы убрать его из ~/.ssh/config (прежняя версия останется в ~/.ssh/.ovd-backup), или верните его.",
    restoreBlock: "Вернуть блок",
    outside: "Хост {alias} задан не в ~/.ssh/config, а во включённом файле — его параметры правят там. Здесь можно поменять группу и внешний вид.",
    wholeConfig: "Весь ~/.ssh/config", deleteHost: "Удалить хост",
    conflict: "Пока хост был открыт, другая программа изменила ~/.ssh/config. Сохранение остановлено.",
    reload: "Загрузить версию с диска", overwrite: "Перезаписать своей версией",
  },
};

export const colors: Shape<typeof colorsEn> = {
  red: "Красный", orange: "Оранжевый", yellow: "Жёлтый", green: "Зелёный", teal: "Бирюзовый", cyan: "Голубой",
  blue: "Синий", indigo: "Индиго", violet: "Фиолетовый", pink: "Розовый", gray: "Серый",
};
