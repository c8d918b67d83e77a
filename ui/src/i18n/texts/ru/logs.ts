// Texts of the Logs page (namespace logs), in Russian.
import type { Shape } from "../shape";
import type { logs as en } from "../en/logs";

export const logs: Shape<typeof en> = {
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
