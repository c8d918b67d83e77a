// Texts of the Logs page (namespace logs).
import type { Shape } from "./shape";

const en = {
  entries: "Log entries", syncTab: "Sync", syncNotSet: "Sync is not set up", openSync: "Open sync settings",
  syncNotSetText: "The sync log appears here: what was sent, what came from other devices and which errors occurred.",
  noEntries: "No entries yet", title: "Logs",
  description: "Events of this app session: connections, errors, terminals, transfers, diagnostics.",
  searchLabel: "Search the log", searchPlaceholder: "Text or host", which: "Which entries", all: "All",
  problems: "Problems", copied: "Log copied", copy: "Copy log", clearLabel: "Clear log", clear: "Clear", tabs: "Logs",
  connections: "Connections", emptyTitle: "The log is empty",
  emptyText: "Connect to a host — sign-in steps, key questions, errors and opened terminals appear here. The log lives until the app is closed.",
  level: { info: "Info", warn: "Warning", error: "Error" },
};

const ru: Shape<typeof en> = {
  entries: "Записи журнала", syncTab: "Синхронизация", syncNotSet: "Синхронизация не настроена",
  openSync: "Открыть настройки синхронизации",
  syncNotSetText: "Здесь появится журнал синхронизации: что отправлено, что пришло с других устройств и какие были ошибки.",
  noEntries: "Записей пока нет", title: "Журнал",
  description: "События этого сеанса приложения: подключения, ошибки, терминалы, передачи файлов, диагностика.",
  searchLabel: "Поиск по журналу", searchPlaceholder: "Текст или хост", which: "Какие записи", all: "Все",
  problems: "Проблемы", copied: "Журнал скопирован", copy: "Копировать журнал", clearLabel: "Очистить журнал",
  clear: "Очистить", tabs: "Журналы", connections: "Подключения", emptyTitle: "Журнал пуст",
  emptyText: "Подключитесь к хосту — здесь появятся шаги входа, вопросы о ключах, ошибки и открытые терминалы. Журнал живёт, пока приложение открыто.",
  level: { info: "Инфо", warn: "Внимание", error: "Ошибка" },
};

export const logs = { en, ru };
