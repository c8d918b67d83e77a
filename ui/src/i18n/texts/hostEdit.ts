// Texts of the host drawer, the host dialogs and the group editor (namespaces hosts and colors).
import type { Shape } from "./shape";

const en = {
  newGroupName: "New group",
  look: {
    title: "OS and color · {alias}", description: "The tile on the card and the dot on the terminal tab. Appearance only.",
    tileColor: "Tile color", osColor: "Operating system color",
  },
  theme: { title: "Terminal theme · {alias}", description: "Applies to this host only. Others use the default theme from Settings." },
  group: {
    nameRequired: "Enter a name.", nameTaken: "A group with this name already exists.",
    hostMoved: "Host {alias} is now in group “{group}”", created: "Group “{group}” created", title: "Group", newTitle: "New group",
    assignHint: "Host {alias} goes into it right away.",
    hint: "Groups gather hosts on the Hosts page; ~/.ssh/config does not change.", name: "Name", color: "Color",
    colorLabel: "Group color", accentColor: "Accent color", deleteTitle: "Delete group “{group}”?",
    deleteWithHosts: "{count} stay where they are, just without a group. Hosts in ~/.ssh/config are not touched.",
    deleteEmpty: "The group has no hosts. ~/.ssh/config is not touched.", delete: "Delete group",
  },
  meta: {
    customColor: "Custom color", os: "Operating system", auto: "Automatic", guessed: "by name: {os}", unknown: "not detected",
    themeGroup: "Terminal themes", autoShort: "auto", defaultTheme: "Default", currentTheme: "Now: {name}", group: "Group",
    noGroup: "No group", theme: "Terminal theme", tags: "Tags",
    tagsHint: "Comma-separated. Shown on the card instead of the address and searchable.", collapse: "Collapse",
    choose: "Choose", osGuessed: "{os} (from the host name)", osNone: "Not set", tileColor: "Tile color", notes: "Notes",
    notesPlaceholder: "What runs here, whom to contact, how to restart…",
  },
  drawer: {
    discardTitle: "Close without saving?",
    discardText: "The host changes are not written to ~/.ssh/config or saved in the app yet — they will be lost.",
    keepEditing: "Keep editing", discard: "Discard changes", nameRequired: "Enter a host name.",
    nameRequiredDetail: "At least one name without * and ? is needed — it is how you call the host: ssh name.",
    removed: "Host {alias} removed from ~/.ssh/config", added: "Host {alias} added", saved: "Host {alias} saved",
    newTitle: "New host", host: "Host", metaTitle: "Group and appearance",
    metaDescription: "Stored in the app (and synced), not in ~/.ssh/config.", fromInclude: "defined in an included file",
    reading: "Reading ~/.ssh/config…", blockRemoved: "The host block was removed from the draft",
    blockRemovedHint: "Save to remove it from ~/.ssh/config (the previous version stays in ~/.ssh/.ovd-backup), or bring it back.",
    restoreBlock: "Restore block",
    outside: "Host {alias} is defined not in ~/.ssh/config but in an included file — its parameters are edited there. Here you can change its group and appearance.",
    wholeConfig: "Whole ~/.ssh/config", deleteHost: "Delete host",
    conflict: "Another program changed ~/.ssh/config while the host was open. Saving stopped.",
    reload: "Load the version from disk", overwrite: "Overwrite with my version",
  },
};

const ru: Shape<typeof en> = {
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

const colorsEn = {
  red: "Red", orange: "Orange", yellow: "Yellow", green: "Green", teal: "Teal", cyan: "Cyan", blue: "Blue",
  indigo: "Indigo", violet: "Violet", pink: "Pink", gray: "Gray",
};
const colorsRu: Shape<typeof colorsEn> = {
  red: "Красный", orange: "Оранжевый", yellow: "Жёлтый", green: "Зелёный", teal: "Бирюзовый", cyan: "Голубой",
  blue: "Синий", indigo: "Индиго", violet: "Фиолетовый", pink: "Розовый", gray: "Серый",
};

export const hostEdit = { en, ru };
export const colors = { en: colorsEn, ru: colorsRu };
