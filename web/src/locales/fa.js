// Terminal texts: fa.
export default {
  "main.somethingWentWrong": "مشکلی پیش آمد",
  "main.theScreenCouldNot": "صفحه نمایش داده نشد. حساب و سفارش‌های شما در امان است.",
  "main.reload": "بارگذاری دوباره",
  "main.connectingToMarkets": "در حال اتصال به بازارها… "
};
