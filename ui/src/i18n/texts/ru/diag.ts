// Texts of the Diagnostics page, its watches and results (namespace diag), in Russian.
import type { Shape } from "../shape";
import type { diag as en } from "../en/diag";

export const diag: Shape<typeof en> = {
  title: "Диагностика", description: "Ping, traceroute, TCP-порт и DNS — прямо с этого компьютера",
  kinds: { ping: "ping", traceroute: "traceroute", tcp: "TCP-порт" },
  tabs: { label: "Тип проверки", ping: "Ping", traceroute: "Traceroute", tcp: "TCP-порт", dns: "DNS" },
  units: { ms: "{value} мс", percent: "{value} %", seconds: "{value} с", msShort: "мс" },
  form: { label: "Параметры проверки" },
  target: {
    label: "Цель", placeholder: "Хост из ~/.ssh/config, имя или IP-адрес", hosts: "Хосты из ~/.ssh/config",
    noHosts: "Такого хоста нет в ~/.ssh/config — проверка возьмёт адрес как есть.",
    problems: {
      empty: "Введите хост, имя или IP-адрес.", tooLong: "Слишком длинно: не больше 253 символов.",
      leadingDash: "Цель не может начинаться с «-».", badChars: "Допустимы только латинские буквы, цифры и . : _ [ ] -.",
    },
    proxyJump: "{alias} доступен через {via} ({what}), но диагностика идёт напрямую с этого компьютера, а не через промежуточный хост. Адрес {host} может быть отсюда недоступен.",
  },
  options: {
    count: "Пакетов", attempts: "Попыток", continuous: "Непрерывно", continuousHint: "Пока не остановите, но не дольше 24 часов",
    interval: "Интервал", port: "Порт", portPlaceholder: "SSH: {port}", maxHops: "Макс. узлов",
  },
  watch: {
    label: "Уведомления о доступности", onUp: "Сообщить, когда станет доступен", onDown: "Сообщить, если перестанет отвечать",
    stopOnUp: "Остановить после уведомления",
    hint: "Проверка продолжается в фоне, пока вы работаете в другом месте или окно свёрнуто. Ожидание доступности всегда непрерывное.",
  },
  actions: {
    start: "Запустить", stop: "Остановить", stopping: "Останавливаем…", resolve: "Найти адреса", copy: "Копировать результат",
    copied: "Результат скопирован", dismiss: "Убрать результат", limit: "Уже идут 4 проверки — остановите одну, чтобы начать новую.",
  },
  run: {
    label: "Результат проверки",
    title: { ping: "Ping {target}", traceroute: "Traceroute {target}", tcp: "TCP {target}" },
    status: { starting: "Запуск…", running: "Идёт", stopping: "Останавливаем…", done: "Завершена", stopped: "Остановлена", failed: "Ошибка" },
    state: { unknown: "Состояние пока неизвестно", up: "Отвечает", down: "Не отвечает" },
    alreadyUp: "Хост отвечал уже при запуске — ожидание закончилось без уведомления.",
    waitOver: "Хост снова отвечает — ожидание окончено.", started: "Запущена в {time}", continuous: "непрерывно",
    progress: "{done} из {count}", stateLine: "Состояние: {state}",
    detached: "Эта проверка запущена до перезагрузки окна: отдельные ответы недоступны, только счётчики.",
  },
  empty: {
    ping: {
      title: "Ping ещё не запускали",
      text: "Отправьте эхо-запросы ICMP и посмотрите задержку и потери. Включите «Непрерывно» или уведомление, чтобы дождаться, когда хост снова ответит.",
    },
    traceroute: { title: "Маршрут ещё не строили", text: "Traceroute показывает каждый узел на пути от этого компьютера к хосту и задержку до него." },
    tcp: {
      title: "Порт ещё не проверяли",
      text: "Проверка подключается к порту (по умолчанию — к SSH-порту хоста) и показывает, открыт ли он и сколько длится подключение.",
    },
  },
  tiles: {
    label: "Итоги", sent: "Отправлено", attempts: "Попыток", received: "получено: {count}", open: "открыто: {count}", loss: "Потери",
    minAvgMax: "Мин. / сред. / макс.", jitter: "Джиттер", state: "Состояние", hops: "Узлов", answered: "ответили: {count}",
    lastHop: "Последний узел", lastRtt: "Задержка до узла",
  },
  chart: {
    title: "Задержка", caption: "последние {count} из {limit}",
    label: "График задержки: значений {count}, минимум {min}, максимум {max}, последнее {last}, потеряно {lost}",
    latency: "задержка", lost: "потеря", empty: "График появится после первых ответов.", current: "Сейчас",
  },
  table: {
    label: "Ответы", seq: "№", time: "Время", address: "Адрес", rtt: "Задержка", ttl: "TTL", result: "Результат", hop: "Узел",
    noAnswer: "нет ответа", truncated: "Показаны последние {limit} строк — более ранние не хранятся.",
    waiting: "Ждём первых ответов…",
  },
  tcp: {
    open: "открыт",
    errors: { refused: "в подключении отказано", timeout: "время истекло", unreachable: "недоступен", reset: "соединение сброшено", failed: "ошибка" },
  },
  dns: {
    title: "DNS {target}", resolving: "Ищем адреса…", host: "Имя хоста", port: "SSH-порт", addresses: "Адреса",
    count: "{count, plural, one {# адрес} few {# адреса} many {# адресов} other {# адреса}}", copy: "Копировать {address}",
    checked: "Проверено в {time}",
    empty: "Введите цель и нажмите «Найти адреса»: для хоста из ~/.ssh/config учитываются его HostName и Port.",
    emptyTitle: "Адреса ещё не искали", family: { v4: "IPv4", v6: "IPv6" },
  },
  watches: {
    title: "Активные проверки", count: "{count} из {max}", empty: "Сейчас ничего не проверяется.",
    emptyHint: "Проверки ping и TCP продолжаются в фоне — здесь их можно найти и остановить.", show: "Показать {target}",
    stop: "Остановить проверку {target}", since: "с {time}", answers: "ответов: {received} из {sent}",
    waitUp: "ждём ответа", watchDown: "следим за сбоями",
  },
  card: { watching: "Идёт проверка: {state}" },
  menu: { diagnose: "Диагностика…", wait: "Ждать доступности", stopWait: "Перестать ждать" },
  toast: {
    connect: "Подключиться", open: "Открыть диагностику", pingUp: "{target} снова отвечает на ping",
    pingDown: "{target} перестал отвечать", sshUp: "SSH-порт {endpoint} снова открыт",
    sshDown: "SSH-порт {endpoint} перестал отвечать", portUp: "Порт {endpoint} снова открыт",
    portDown: "Порт {endpoint} перестал отвечать", alreadyUp: "{target} уже отвечает — ждать не нужно",
    waiting: "Ждём, когда {target} ответит: Tessivar сообщит, как только хост станет доступен.",
    watchFailed: "Проверка {target} остановилась с ошибкой",
  },
  log: {
    watchStarted: "Начато ожидание доступности ({kind})", watchEnded: "Ожидание доступности завершено",
    pingUp: "Снова отвечает на ping", pingDown: "Перестал отвечать на ping", pingInitialUp: "Отвечает на ping",
    pingInitialDown: "Не отвечает на ping", tcpUp: "Порт {port} снова открыт", tcpDown: "Порт {port} перестал отвечать",
    tcpInitialUp: "Порт {port} открыт", tcpInitialDown: "Порт {port} не отвечает", failed: "Диагностика ({kind}) не удалась: {error}",
  },
  report: {
    title: { ping: "Tessivar · ping {target}", traceroute: "Tessivar · traceroute {target}", tcp: "Tessivar · TCP {target}" },
    started: "Запущена: {at}", dropped: "Ранние строки не сохранены: {count} (хранятся последние {limit})",
    probe: "#{seq}  {time}  {address}  {rtt}", probeTtl: "#{seq}  {time}  {address}  {rtt}  TTL={ttl}",
    probeLost: "#{seq}  {time}  нет ответа", tcp: "#{seq}  {time}  {result}  {rtt}", hop: "{hop}  {address}  {rtt}",
    error: "Ошибка: {message}",
    summary: "Отправлено {sent}, получено {received}, потери {loss}; мин. / сред. / макс. {min} / {avg} / {max} мс; джиттер {jitter} мс",
    route: "Узлов: {hops}, ответили: {answered}",
  },
};
