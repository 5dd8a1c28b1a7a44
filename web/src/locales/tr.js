// Terminal texts: tr.
export default {
  "main.somethingWentWrong": "Bir şeyler ters gitti",
  "main.theScreenCouldNot": "Ekran çizilemedi. Hesabınız ve emirleriniz güvende.",
  "main.reload": "Yeniden yükle",
  "main.connectingToMarkets": "Piyasalara bağlanılıyor… "
};
