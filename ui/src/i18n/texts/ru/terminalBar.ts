// Texts of the terminal's status bar and side panel (namespace terminal), in Russian.
import type { Shape } from "../shape";
import type { terminalBar as en } from "../en/terminalBar";

export const terminalBar: Shape<typeof en> = {
  hidePanelLabel: "Скрыть панель темы и шрифта", showPanelLabel: "Показать панель темы и шрифта", hidePanel: "Скрыть панель",
  themeAndFont: "Тема и шрифт",
  status: { opening: "Открываем сеанс…", open: "Подключено", closed: "Сеанс завершён", error: "Ошибка" },
  panel: {
    label: "Внешний вид терминала", section: "Раздел панели", theme: "Тема", font: "Шрифт",
    fontHint: "Шрифт и курсор общие для всех терминалов и сохраняются сразу.", settings: "Настройки терминала",
    dark: "Тёмные", light: "Светлые", ownTheme: "У хоста {alias} своя тема. Остальные хосты используют тему по умолчанию — «{name}».",
    defaultTheme: "Тема по умолчанию — «{name}». Выберите другую, чтобы она действовала только для хоста {alias}.",
    reset: "Вернуть тему по умолчанию", themeOf: "Тема терминала {alias}",
  },
  statusBar: {
    label: "Строка состояния терминала", stale: "Свежих данных с сервера нет — скоро попробуем снова.",
    unsupported: "Метрики сервера доступны только для Linux", os: "Система сервера: {os}", percent: "{value} %",
    cpu: { label: "Загрузка ЦП: {value} %", waiting: "Загрузка ЦП появится после второго замера", history: "Последние 3 минуты" },
    memory: { value: "{used} ГБ / {total} ГБ", label: "Память: занято {used} ГБ из {total} ГБ ({percent} %), доступно {free} ГБ" },
    network: {
      value: "{value} Мбит/с", label: "Сеть (все интерфейсы, кроме lo): отдача {up} Мбит/с, приём {down} Мбит/с",
      waiting: "Скорость сети появится после второго замера",
    },
    uptime: { days: "{count} дн.", hours: "{count} ч", minutes: "{count} мин", label: "Сервер работает {value}" },
    users: {
      label: "Сейчас на сервере: {count, plural, one {# сеанс} few {# сеанса} many {# сеансов} other {# сеанса}}",
      summary: "{label}. Активные пользователи: {names}", none: "Сейчас никто не вошёл с терминала",
      userCount: "{user} ×{count}", more: "…и ещё {count}",
      hint: "Терминальные входы на сервере (who) — обычно включая этот сеанс Tessivar",
    },
    disk: { value: "{mount}: {percent} %", label: "Диск {mount}: занято {used} ГБ из {total} ГБ ({percent} %), свободно {free} ГБ" },
    theme: { label: "Тема терминала этого хоста: {name}", byDefault: "По умолчанию · {name}", openPanel: "Открыть панель оформления" },
  },
};
