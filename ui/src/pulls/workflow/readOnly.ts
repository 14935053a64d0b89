/**
 * Whether the account that serves a pull request was connected read-only: its writes are then
 * offered disabled with the reason, before the back end would refuse them.
 */
import { useEffect, useState } from "react";
import { pullsClient } from "../client";

interface AccountRow {
  id: string;
  readOnly?: boolean;
}

/** Whether the account is read-only as the account list says now; false when the list is unreadable. */
export function readOnlyNow(accountId: string | undefined): Promise<boolean> {
  return pullsClient.accounts<AccountRow>().then(
    (list) => list.some((a) => a.id === accountId && a.readOnly === true),
    () => false,
  );
}

export function useReadOnly(accountId: string | undefined): boolean {
  const [readOnly, setReadOnly] = useState(false);
  useEffect(() => {
    let gone = false;
    void readOnlyNow(accountId).then((r) => !gone && setReadOnly(r));
    return () => {
      gone = true;
    };
  }, [accountId]);
  return readOnly;
}
