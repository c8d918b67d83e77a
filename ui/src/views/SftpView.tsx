import { FolderOpen } from "lucide-react";
import { useT } from "../i18n/i18n";
import { Placeholder } from "./Placeholder";

export function SftpView() {
  const t = useT();
  return (
    <div className="h-full" data-testid="sftp-view">
      <Placeholder icon={FolderOpen} title={t("shell.sftp")} />
    </div>
  );
}
